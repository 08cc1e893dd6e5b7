#include "check_on_copy.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "host_services.hpp"
#include "journal_reader.hpp"
#include "scoped.hpp"
#include "stand_in_conf.hpp"

namespace kithost {

namespace {

constexpr const char* kCopier = "/bin/cp";

void put_text(std::string& out, std::string_view text) {
    const auto size = static_cast<std::uint64_t>(text.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(text);
}

std::optional<std::string> take_text(std::string_view& in) {
    std::uint64_t size = 0;
    if (in.size() < sizeof size) return std::nullopt;
    std::copy_n(in.data(), sizeof size, reinterpret_cast<char*>(&size));
    in.remove_prefix(sizeof size);
    if (in.size() < size) return std::nullopt;
    std::string text(in.substr(0, size));
    in.remove_prefix(size);
    return text;
}

bool bind_over(const std::string& from, const std::string& over) {
    return mount(from.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// The child's work: the namespace, the two binds, the check; its answer
// goes to `out` as result, journal and messages. Nothing is written when
// the namespace cannot be set up.
[[noreturn]] void run_child(const std::string& root, const std::string& suite, const fs::path& plain, int out) {
    if (enter_mount_namespace() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        bind_over(plain.string(), journal_path(root, suite)) && bind_over(kCopier, root + "/common/bin/unc_read")) {
        Collected collected;
        ScopedHooks hooks(collecting_hooks(collected));
        const CheckResult r = check(root, suite);
        std::string message;
        put_text(message, std::to_string(r.result));
        put_text(message, r.journal);
        for (const auto& m : collected.messages) put_text(message, m);
        for (std::string_view left = message; !left.empty();) {
            const ssize_t n = write(out, left.data(), left.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            left.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    close(out);
    _exit(0);
}

}  // namespace

std::optional<CheckSeen> check_on_copy(const std::string& root, const std::string& suite, const fs::path& plain) {
    std::error_code ec;
    if (!fs::is_regular_file(kCopier, ec)) return std::nullopt;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        run_child(root, suite, plain, pipe_fds[1]);
    }
    close(pipe_fds[1]);
    std::string got;
    if (pid > 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(pipe_fds[0]);
    if (pid < 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    std::string_view in = got;
    const auto result = take_text(in), journal = take_text(in);
    if (!result || !journal) return std::nullopt;
    CheckSeen seen{{std::stoi(*result), *journal}, {}};
    while (auto m = take_text(in)) seen.messages.push_back(std::move(*m));
    return seen;
}

}  // namespace kithost
