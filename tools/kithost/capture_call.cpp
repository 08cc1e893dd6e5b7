#include "capture_call.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "host_calls.hpp"
#include "scoped.hpp"

namespace kithost {

namespace {

constexpr const char* kDriverTree = "/etc/conf/pack.d";

// Standard error of the call's commands gathered in a file, and put back
// when the object goes.
class GatheredErrors {
public:
    explicit GatheredErrors(const fs::path& file) : saved_(dup(STDERR_FILENO)) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ < 0 || fd < 0) throw Failure(1, "cannot write " + file.string());
        std::fflush(stderr);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~GatheredErrors() {
        std::cerr.flush();
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    GatheredErrors(const GatheredErrors&) = delete;
    GatheredErrors& operator=(const GatheredErrors&) = delete;

private:
    int saved_;
};

}  // namespace

// Without the kernel configuration tree every driver's cksum complains that
// its object is missing: that is said once, and the rest is passed on.
int capture_and_explain(const std::string& root, const std::string& variable) {
    PrivateDir scratch("kithost-capture");
    const fs::path errors = scratch.path() / "stderr";
    int result;
    {
        GatheredErrors gathered(errors);
        result = capture(root, variable);
    }
    std::error_code ec;
    const bool no_tree = !fs::is_directory(kDriverTree, ec);
    const std::string missing_object = std::string("cksum: ") + kDriverTree + "/";
    std::istringstream lines(read_file(errors).value_or(""));
    for (std::string line; std::getline(lines, line);)
        if (!(no_tree && line.starts_with(missing_object) && line.ends_with(": No such file or directory")))
            std::cerr << line << "\n";
    if (result == 0 && no_tree)
        std::cerr << "kithost: this machine has no driver tree (" << kDriverTree
                  << "), so the snapshot holds no driver lines" << std::endl;
    return result;
}

}  // namespace kithost
