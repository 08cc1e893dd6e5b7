#include "run_program.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace kithost {

namespace {

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

RunningProgram::RunningProgram(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) status_ = -1;
}

RunningProgram::~RunningProgram() { wait(); }

std::optional<int> RunningProgram::ended() {
    if (status_) return status_;
    int status;
    pid_t got;
    while ((got = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0) return std::nullopt;
    status_ = got == pid_ ? exit_status(status) : -1;
    return status_;
}

int RunningProgram::wait() {
    if (status_) return *status_;
    int status;
    pid_t got;
    while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    status_ = got == pid_ ? exit_status(status) : -1;
    return *status_;
}

int run_program(std::vector<std::string> words) { return RunningProgram(std::move(words)).wait(); }

}  // namespace kithost
