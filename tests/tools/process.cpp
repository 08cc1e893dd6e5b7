/*
 * Starts child processes on pipes and collects what they write under a deadline. Child forks and
 * execs, and keeps the read ends of output and error; pump drains both together, so a child that
 * fills one pipe does not block while the parent waits on the other. wait_for_output and wait are
 * loops over pump, and run wraps one Child for one command. Xvfb forks a server of its own, reads
 * its display number back through a pipe and stops it in the destructor.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace proc {

namespace {

// Both ends close with the object unless taken.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        close_end(r);
        close_end(w);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    static void close_end(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int take(int& fd) {
        int t = fd;
        fd = -1;
        return t;
    }
};

std::vector<std::string> child_environment(const Env& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool changed = false;
        // Inherited entries named in changes are left out here, so a new value does not stand
        // beside the old one and a nullopt name stays absent.
        for (const auto& [n, v] : changes) changed = changed || n == name;
        if (!changed) env.emplace_back(entry);
    }
    for (const auto& [n, v] : changes)
        if (v) env.push_back(n + "=" + *v);
    return env;
}

// The pointers lead into the strings themselves, so words must outlive the result unchanged. exec
// needs the closing null pointer.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> p;
    for (auto& w : words) p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv_in, const Env& env_in, const fs::path& cwd,
             std::string_view input) {
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = child_environment(env_in);
    auto argp = pointers(argv);
    auto envp = pointers(env);
    Pipe in, out, err;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in.r, 0);
        dup2(out.w, 1);
        dup2(err.w, 2);
        // _exit ends the child without running the parent's exit handlers or flushing its copied
        // stdio buffers. 126 marks a failed chdir, 127 a failed exec.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // While the parent held out.w or err.w, its reads would not reach end of file after the child
    // ended. in.w closes as the constructor returns, which ends the child's input.
    Pipe::close_end(in.r);
    Pipe::close_end(out.w);
    Pipe::close_end(err.w);
    out_fd_ = out.take(out.r);
    err_fd_ = err.take(err.r);
    // Small inputs only: the pipe takes them without the child reading.
    if (!input.empty() && write(in.w, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        // A constructor that throws gets no call of ~Child, so the process and both read ends are
        // released by hand.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        close(out_fd_);
        close(err_fd_);
        throw std::runtime_error("cannot write the child's input");
    }
}

Child::~Child() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

// Reads what is available until both pipes are closed or the deadline;
// true when both are closed.
bool Child::pump(std::chrono::steady_clock::time_point deadline) {
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        // Waits at most 100 ms a turn, less when the deadline is nearer. poll skips an entry whose
        // descriptor is -1.
        int n = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (n < 0 && errno != EINTR) return false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_fd_ : err_fd_;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        if (n == 0) return out_fd_ < 0 && err_fd_ < 0;  // timeout slice; let callers re-check
    }
    return true;
}

bool Child::wait_for_output(std::string_view needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (out_fd_ < 0 && err_fd_ < 0) return false;
        pump(std::min(deadline, std::chrono::steady_clock::now() + 100ms));
    }
    return true;
}

int Child::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < deadline) pump(deadline);
    // Closed pipes do not prove that the child has ended, so it is polled every 10 ms until the
    // deadline. Death by a signal gives -1, as the kill below does.
    while (!exited_) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exited_ = true;
            status_ = -1;
            break;
        }
        usleep(10000);
    }
    return status_;
}

Result run(const std::vector<std::string>& argv, const Env& env, const fs::path& cwd, std::string_view input,
           std::chrono::milliseconds timeout) {
    Child c(argv, env, cwd, input);
    int status = c.wait(timeout);
    return {status, c.out(), c.err()};
}

bool on_path(const std::string& program) {
    // The name reaches the script as $0 and is not parsed as shell text.
    return run({"sh", "-c", "command -v \"$0\" >/dev/null", program}).status == 0;
}

Xvfb::Xvfb() {
    if (!on_path("Xvfb")) return;
    Pipe ready;
    pid_ = fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        dup2(ready.w, 3);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this copy closed, a server that dies early gives end of file below instead of a
    // ten-second wait. The digits 99 and a line feed become :99.
    Pipe::close_end(ready.w);
    std::string number;
    pollfd p{ready.r, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
        char c;
        if (read(ready.r, &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool Xvfb::close_window(const std::string& id) const {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = std::stoul(id);
    ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // XSendEvent only queues the request; closing the display flushes it to the server.
    const bool sent = XSendEvent(display, ev.xclient.window, False, NoEventMask, &ev) != 0;
    XCloseDisplay(display);
    return sent;
}

}  // namespace proc
