// Catalogue text for tests: records joined by the 0xB3 separator.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "test_files.hpp"

namespace catalogue {

inline constexpr std::string_view kSep = "\xB3";

// The fields joined by separators, ended by `end` (CR LF unless told).
inline std::string record(std::initializer_list<std::string_view> fields,
                          std::string_view end = "\r\n") {
    std::string line;
    bool first = true;
    for (auto f : fields) {
        if (!first) line += kSep;
        line += f;
        first = false;
    }
    line += end;
    return line;
}

// A coded record: prefix, colon, then the fields.
inline std::string coded(std::string_view prefix, std::initializer_list<std::string_view> fields,
                         std::string_view end = "\r\n") {
    return std::string(prefix) + ":" + record(fields, end);
}

// An open descriptor on a file holding `content`, closed when it goes.
class OpenFile {
public:
    OpenFile(const test_files::ScratchDir& dir, std::string_view content,
             std::string_view name = "catalogue") {
        path_ = (dir / name).string();
        test_files::spit(path_, content);
        fd_ = ::open(path_.c_str(), O_RDONLY);
    }
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace catalogue
