// What the benchmarks share: a large file made quickly, and the median of
// the rounds.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// A file of `bytes` bytes that no filesystem can compress or share.
inline void make_file(const std::string& path, std::size_t bytes) {
    std::vector<unsigned char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + 7);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t done = 0; done < bytes; done += block.size())
        if (write(fd, block.data(), std::min(block.size(), bytes - done)) < 0) std::exit(1);
    close(fd);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench
