// kithost seal and unseal as whole processes, side by side with cat copying
// the same file, in one run.
//
// A file in tmpfs (/dev/shm) is copied by cat, sealed by `kithost seal`,
// unsealed by `kithost unseal` into a file and to standard output; and
// through pipes: sealed from one (cat | kithost seal /dev/stdin) and
// unsealed into one (kithost unseal - | cat), beside cat | cat. Round after
// round in alternation; the medians are printed as ratios to cat (the pipe
// kinds to cat | cat). The
// peak resident memory of every kind of run is measured (wait4) for a small
// and a large file, which must not differ.
//
//   kithost_stream_bench [MIB [ROUNDS]]   (defaults: 256 MiB, 9 rounds)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_files.hpp"

namespace {

namespace fs = std::filesystem;
using bench::make_file;
using bench::median;

constexpr double kTimeGoal = 1.2;     // times cat's
constexpr long kMemoryGoalKiB = 16 * 1024;

struct Kind {
    const char* name;
    std::vector<std::string> args;
    std::string out = "/dev/null";
    bool timed_goal = true;  // held to the time goal
    std::size_t base = 0;    // the kind whose time it is measured against
};

std::vector<std::string> shell(const std::string& line) { return {"sh", "-c", line}; }

// The runs on the files below `dir`: plain, sealed, out.
std::vector<Kind> kinds(const std::string& dir) {
    const std::string plain = dir + "/plain", sealed = dir + "/sealed", out = dir + "/out";
    const std::string kithost = KITHOST;
    return {
        {"cat", {"cat", plain}, out, false},
        {"kithost seal", {KITHOST, "seal", plain, sealed}},
        {"kithost unseal", {KITHOST, "unseal", sealed, out}},
        {"kithost unseal -", {KITHOST, "unseal", sealed, "-"}, out},
        {"cat | cat", shell("cat '" + plain + "' | cat > '" + out + "'"), "/dev/null", false, 4},
        {"cat | seal /dev/stdin", shell("cat '" + plain + "' | '" + kithost + "' seal /dev/stdin '" + dir + "/piped'"),
         "/dev/null", true, 4},
        {"unseal - | cat", shell("'" + kithost + "' unseal '" + sealed + "' - | cat > '" + out + "'"), "/dev/null",
         true, 4},
    };
}

// Peak resident set of each kind of run on a file of `bytes` bytes.
std::vector<long> peaks(const std::string& dir, std::size_t bytes) {
    make_file(dir + "/plain", bytes);
    std::vector<long> kib;
    for (const Kind& k : kinds(dir)) kib.push_back(bench::run_program(k.args, k.out).peak_kib);
    for (const char* f : {"/plain", "/sealed", "/out", "/piped"}) fs::remove(dir + f);
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    std::string dir = (fs::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/kithost-bench.XXXXXX");
    if (!mkdtemp(dir.data())) return 1;
    // `unseal -` goes through a plain copy in the temporary directory: the same tmpfs.
    setenv("TMPDIR", dir.c_str(), 1);

    make_file(dir + "/plain", mib << 20);
    const auto all = kinds(dir);
    bench::run_program(all[1].args);  // the sealed input, and everything in the page cache
    std::vector<std::vector<double>> times(all.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < all.size(); ++k) times[k].push_back(bench::run_program(all[k].args, all[k].out).seconds);

    bool met = true;
    std::printf("file: %zu MiB in %s, %d rounds, medians of whole processes\n", mib, dir.c_str(), rounds);
    for (std::size_t k = 0; k < all.size(); ++k) {
        const double ratio = median(times[k]) / median(times[all[k].base]);
        std::printf("  %-22s %8.1f ms  %.2f x %-9s", all[k].name, median(times[k]) * 1e3, ratio,
                    all[k].base ? "cat | cat" : "cat");
        if (all[k].timed_goal) {
            std::printf("   (goal <= %.1f x: %s)", kTimeGoal, ratio <= kTimeGoal ? "met" : "NOT MET");
            met = met && ratio <= kTimeGoal;
        }
        std::printf("\n");
    }
    for (const char* f : {"/plain", "/sealed", "/out", "/piped"}) fs::remove(dir + f);

    const auto small = peaks(dir, std::size_t(1) << 20), large = peaks(dir, std::size_t(1) << 30);
    std::printf("peak resident memory, 1 MiB file / 1 GiB file (goal <= %ld KiB for kithost):\n", kMemoryGoalKiB);
    for (std::size_t k = 0; k < all.size(); ++k) {
        std::printf("  %-22s %6ld KiB / %6ld KiB", all[k].name, small[k], large[k]);
        if (all[k].timed_goal) {
            const bool ok = std::max(small[k], large[k]) <= kMemoryGoalKiB;
            std::printf("   %s", ok ? "met" : "NOT MET");
            met = met && ok;
        }
        std::printf("\n");
    }
    fs::remove_all(dir);
    std::printf("%s\n", met ? "every goal met" : "some goal NOT MET");
    return met ? 0 : 1;
}
