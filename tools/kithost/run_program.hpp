// Runs one of the kit's commands as a program, without a shell in between,
// so that paths reach it as single words whatever characters they hold.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kithost {

// Its exit status; -1 when it cannot be started or does not exit normally.
// It inherits kithost's environment and standard streams.
int run_program(std::vector<std::string> words);

// A program started and not yet waited for; waited for when the object
// goes.
class RunningProgram {
public:
    explicit RunningProgram(std::vector<std::string> words);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // Its exit status once it has ended (-1 as run_program gives it); none
    // while it runs.
    std::optional<int> ended();
    int wait();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace kithost
