// Running kithost and the X tools as child processes: their exit status and
// everything they wrote, with deadlines so that a hung child fails a test
// instead of stalling it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proc {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Changes to the environment the child inherits: a value sets the
// variable, nullopt removes it.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Result {
    int status;  // exit status; -1 when it did not exit in time or was killed
    std::string out, err;
};

class Child {
public:
    Child(const std::vector<std::string>& argv, const Env& env = {}, const fs::path& cwd = {},
          std::string_view input = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Collects output until standard output holds `needle`; false when the
    // child ends or the deadline passes first.
    bool wait_for_output(std::string_view needle, std::chrono::milliseconds timeout = 20s);
    // Waits for the child to end and returns its exit status (-1 after the
    // deadline, when it is killed).
    int wait(std::chrono::milliseconds timeout = 60s);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    bool pump(std::chrono::steady_clock::time_point deadline);
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string out_, err_;
};

Result run(const std::vector<std::string>& argv, const Env& env = {}, const fs::path& cwd = {},
           std::string_view input = {}, std::chrono::milliseconds timeout = 60s);

// A private X server (Xvfb -displayfd -noreset) for the length of a test.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    Env env() const { return {{"DISPLAY", display_}}; }
    // Sends what a window manager sends for Close to a top-level window
    // (by its decimal id): WM_DELETE_WINDOW in a WM_PROTOCOLS message.
    bool close_window(const std::string& id) const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

bool on_path(const std::string& program);

}  // namespace proc
