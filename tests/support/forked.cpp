#include "forked.hpp"

#include "child_exit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

namespace forked {
namespace {

constexpr int kThrew = 125;

}  // namespace

std::string Outcome::describe() const {
    switch (kind) {
    case exited: return "exited with status " + std::to_string(code);
    case signalled: return std::string("killed by ") + strsignal(code);
    case timed_out: return "still running at the deadline";
    }
    return {};
}

Outcome run(const std::function<int()>& body, std::chrono::milliseconds timeout) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return {Outcome::signalled, 0};
    if (pid == 0) {
        setpgid(0, 0);
        // Nothing may leave the child but its exit status: an exception
        // would go on to run the rest of the test program in it.
        int rc = kThrew;
        try {
            rc = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the child threw: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "the child threw\n");
        }
        std::fflush(nullptr);
        child::exit_now(rc);
    }
    setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {Outcome::timed_out, 0};
        }
        std::this_thread::sleep_for(5ms);
    }
    // Whatever the child left running in its group goes with it.
    kill(-pid, SIGKILL);
    if (WIFSIGNALED(status)) return {Outcome::signalled, WTERMSIG(status)};
    return {Outcome::exited, WEXITSTATUS(status)};
}

pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> words;
    for (const auto& a : argv) words.push_back(const_cast<char*>(a.c_str()));
    words.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execv(words[0], words.data());
        _exit(127);
    }
    return pid;
}

}  // namespace forked
