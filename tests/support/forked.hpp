// Runs a piece of a test in a child process with a deadline, so that a call
// that crashes or never returns fails its case instead of the whole run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace forked {

using namespace std::chrono_literals;

struct Outcome {
    enum Kind { exited, signalled, timed_out } kind;
    int code;  // the exit status or the signal
    bool ok() const { return kind == exited && code == 0; }
    std::string describe() const;
};

// Runs `body` in a forked child in a process group of its own and returns
// how it ended: its result as exit status, or the signal that ended it. A
// child still running at the deadline is killed with everything it started
// (a command it waits for included).
Outcome run(const std::function<int()>& body, std::chrono::milliseconds timeout = 10s);

// Starts the program `argv[0]` with the arguments that follow, its standard
// output thrown away: its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv);

}  // namespace forked
