// Seal and unseal against plain copies of the same file, in one run.
//
// A file in the page cache (tmpfs) is copied with a read/write loop and with
// cp, sealed and unsealed, round after round in alternation; the medians
// are printed as ratios to the read/write copy. Peak memory of a seal is
// measured in child processes for a small and a large file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "sealed/codec.hpp"

namespace {

namespace fs = std::filesystem;
using bench::make_file;
using bench::median;

int plain_copy(const char* from, const char* to) {
    int in = open(from, O_RDONLY);
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<unsigned char> buf(64 * 1024);
    for (ssize_t n; (n = read(in, buf.data(), buf.size())) > 0;)
        if (write(out, buf.data(), static_cast<std::size_t>(n)) != n) std::exit(1);
    close(in);
    close(out);
    return 0;
}

double seconds(const std::function<int()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    if (f() != 0) std::exit(1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Peak resident set of a child that seals a file of `bytes` bytes, in KiB.
long seal_peak_kib(const std::string& dir, std::size_t bytes) {
    const std::string plain = dir + "/peak.plain", sealed = dir + "/peak.sealed";
    make_file(plain, bytes);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(davo::encryptit(plain.c_str(), sealed.c_str()));
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    fs::remove(plain);
    fs::remove(sealed);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::string dir = fs::exists("/dev/shm") ? "/dev/shm/davo-bench" : "/tmp/davo-bench";
    fs::create_directories(dir);
    const std::string src = dir + "/plain", out = dir + "/out", sealed = dir + "/sealed";
    make_file(src, mib << 20);
    davo::encryptit(src.c_str(), sealed.c_str());  // warm the cache and the sealed input

    std::vector<double> copy, cp, seal, unseal;
    const std::string cp_cmd = "cp " + src + " " + out;
    for (int r = 0; r < rounds; ++r) {
        copy.push_back(seconds([&] { return plain_copy(src.c_str(), out.c_str()); }));
        cp.push_back(seconds([&] { return std::system(cp_cmd.c_str()); }));
        seal.push_back(seconds([&] { return davo::encryptit(src.c_str(), sealed.c_str()); }));
        unseal.push_back(seconds([&] { return davo::decryptit(sealed.c_str(), out.c_str()); }));
    }
    const double base = median(copy);
    std::printf("file: %zu MiB in %s, %d rounds, medians\n", mib, dir.c_str(), rounds);
    std::printf("  read/write copy  %8.1f ms  1.00 x\n", base * 1e3);
    std::printf("  cp               %8.1f ms  %.2f x\n", median(cp) * 1e3, median(cp) / base);
    std::printf("  seal             %8.1f ms  %.2f x   (goal <= 1.15 x)\n", median(seal) * 1e3,
                median(seal) / base);
    std::printf("  unseal           %8.1f ms  %.2f x   (goal <= 1.15 x)\n", median(unseal) * 1e3,
                median(unseal) / base);
    std::printf("  seal vs cp       %.2f x, unseal vs cp %.2f x\n", median(seal) / median(cp),
                median(unseal) / median(cp));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const long small = seal_peak_kib(dir, 1 << 20), large = seal_peak_kib(dir, std::size_t(1) << 30);
    std::printf("peak memory of a seal: 1 MiB file %ld KiB, 1 GiB file %ld KiB\n", small, large);
    fs::remove_all(dir);
    return 0;
}
