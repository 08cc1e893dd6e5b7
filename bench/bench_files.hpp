// What the benchmarks share: a large file made quickly, the median of the
// rounds, and the peak memory of a call in a child process.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench {

struct Outcome {
    double seconds;
    long peak_kib;
    int status;  // the program's exit status
};

// Runs a program with its standard output going to `out` (or /dev/null);
// the whole run's wall time and the child's peak resident set. A status
// above `worst` (or none: a signal) ends the bench.
inline Outcome run_program(const std::vector<std::string>& args, const std::string& out = "/dev/null",
                           int worst = 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > worst) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return {seconds, ru.ru_maxrss, WEXITSTATUS(status)};
}

// A file of `bytes` bytes that no filesystem can compress or share.
inline void make_file(const std::string& path, std::size_t bytes) {
    std::vector<unsigned char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + 7);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t done = 0; done < bytes; done += block.size())
        if (write(fd, block.data(), std::min(block.size(), bytes - done)) < 0) std::exit(1);
    close(fd);
}

// A text file of `bytes` bytes or a little more, made of `line` repeated.
inline void make_text_file(const std::string& path, std::size_t bytes, std::string_view line) {
    std::string block;
    while (block.size() < (1 << 20)) block += line;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t done = 0; done < bytes; done += block.size())
        if (write(fd, block.data(), block.size()) < 0) std::exit(1);
    close(fd);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall-clock seconds of one call of `f`.
template <class F>
double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Peak resident set, in KiB, of a child process that runs `f` once (and
// ends the bench when the child fails). Called before the parent holds
// anything large, which the child would inherit.
template <class F>
long peak_kib(F&& f) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(0);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the measured call failed\n");
        std::exit(1);
    }
    return ru.ru_maxrss;
}

inline void write_text(const std::string& path, std::string_view text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::exit(1);
    close(fd);
}

// Appends `text` to the file, for a large file that ends as a snapshot,
// a journal or a record does.
inline void append_text(const std::string& path, std::string_view text) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::exit(1);
    close(fd);
}

// The scratch directory of a bench: on tmpfs where there is one.
inline std::string scratch_dir(const char* name) {
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return base + "/" + name + "." + std::to_string(getpid());
}

// The arguments of a bench on large files: [MIB] [ROUNDS] [PEAK_MIB], the
// size of the timed input, the rounds, and the size for the peak memory.
struct SizeArgs {
    std::size_t mib = 256;
    int rounds = 7;
    std::size_t peak_mib = 1024;
};

inline SizeArgs size_args(int argc, char** argv) {
    SizeArgs a;
    if (argc > 1) a.mib = std::strtoul(argv[1], nullptr, 10);
    if (argc > 2) a.rounds = std::max(1, std::atoi(argv[2]));
    if (argc > 3) a.peak_mib = std::strtoul(argv[3], nullptr, 10);
    return a;
}

// The status line of a goal.
inline const char* verdict(double ratio, double goal) {
    return ratio <= goal ? "goal met" : "GOAL MISSED";
}

}  // namespace bench
