// A private work directory that a signal ending the command (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE) removes before the command ends, so that no
// scratch copy outlives a killed kithost.
#pragma once

#include <signal.h>

#include <filesystem>
#include <iterator>

namespace kithost {

// While it lives, the ending signals remove the directory that arm() names
// (which holds files and links, never a directory) before they end the
// command. The signals wait from construction to arm(), so that no
// directory is made that the handler does not know of.
class RemovedWhenInterrupted {
public:
    RemovedWhenInterrupted();
    ~RemovedWhenInterrupted();
    RemovedWhenInterrupted(const RemovedWhenInterrupted&) = delete;
    RemovedWhenInterrupted& operator=(const RemovedWhenInterrupted&) = delete;

    void arm(const std::filesystem::path& dir);

private:
    static constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    sigset_t saved_mask_;
    struct sigaction saved_[std::size(kEndingSignals)];
};

}  // namespace kithost
