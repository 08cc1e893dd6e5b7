// b_setrunstat and getrunstat against the plain work of each: a write of
// the record's file (open, write, close) and a read of it (open, read,
// close), side by side in one run, on tmpfs and on the disk under /var/tmp
// (the record and the temporary directory both there). Beside them runs
// the least that any private copy of the record costs: an unnamed file made
// in the temporary directory, its byte written and read back. b_setrunstat
// is also set beside the least that any durable record costs: the bytes
// of the same sealed record written to a temporary beside it, flushed,
// renamed over it, and the directory flushed after the rename.
//
// Each round times a batch of calls; rounds alternate and the medians of
// one call are printed as ratios. The peak memory of a getrunstat is
// measured in a child process for a record of 1 MiB and of 1 GiB.
//
//   run_status_bench [CALLS] [ROUNDS] [PEAK_MIB]
#include <filesystem>

#include "bench_files.hpp"
#include "davororuriv.h"
#include "sealed/codec.hpp"

namespace {

namespace fs = std::filesystem;
constexpr double kGetGoalTmpfs = 2.0;
constexpr double kGetGoalDisk = 3.0;
constexpr double kSetGoal = 2.0;

struct Place {
    const char* name;
    fs::path dir;
    double get_goal;
};

struct Suite {
    fs::path root;
    std::string a0 = "setrunstat", a1, a2 = "tape", a3 = "0";
    char* argv[5] = {a0.data(), nullptr, a2.data(), a3.data(), nullptr};
    explicit Suite(fs::path r) : root(std::move(r)), a1(root.string()) {
        argv[1] = a1.data();
        fs::create_directories(root / "tape");
    }
    std::string record() const { return (root / "tape/tape_stat").string(); }
};

template <class F>
double per_call(int calls, F&& f) {
    return bench::seconds([&] {
               for (int i = 0; i < calls; ++i) f();
           }) /
           calls;
}

void read_record(const std::string& path) {
    char buf[3];
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || read(fd, buf, sizeof buf) < 0) std::exit(1);
    close(fd);
}

// What any private copy of the record costs at least: an unnamed file made
// in the temporary directory, the plain byte written, read back, closed.
void private_copy(const std::string& tmp) {
    char buf[3];
    int fd = open(tmp.c_str(), O_TMPFILE | O_RDWR | O_EXCL, 0600);
    if (fd < 0 || write(fd, "F", 1) != 1 || pread(fd, buf, sizeof buf, 0) != 1) std::exit(1);
    close(fd);
}

void write_record(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "F", 1) != 1) std::exit(1);
    close(fd);
}

// A durable replace of a record: temporary, write, fsync, close, rename,
// and a flush of the directory.
void durable_write(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0)
        std::exit(1);
    const int dir = open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) std::exit(1);
}

std::string contents(const std::string& path) {
    std::string bytes(4096, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    const ssize_t n = fd < 0 ? -1 : read(fd, bytes.data(), bytes.size());
    if (n < 0) std::exit(1);
    close(fd);
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

void get(Suite& s) {
    char status[4] = "";
    if (getrunstat(s.root.c_str(), "tape", status) != 0 || status[0] != 'F') std::exit(1);
}

void set(Suite& s) {
    if (b_setrunstat(4, s.argv) != 0) std::exit(1);
}

int measure(const Place& place, int calls, int rounds) {
    fs::create_directories(place.dir / "tmp");
    setenv("TMPDIR", (place.dir / "tmp").c_str(), 1);
    Suite s(place.dir / "kit");
    const std::string plain = (place.dir / "plain").string();
    set(s);
    const std::string tmp = (place.dir / "tmp").string();
    const std::string sealed = contents(s.record());
    const std::string durable = (place.dir / "durable").string();
    std::vector<double> read_plain, copy_floor, got, write_plain, set_calls, durable_calls;
    for (int r = 0; r < rounds; ++r) {
        read_plain.push_back(per_call(calls, [&] { read_record(s.record()); }));
        copy_floor.push_back(per_call(calls, [&] { private_copy(tmp); }));
        got.push_back(per_call(calls, [&] { get(s); }));
        write_plain.push_back(per_call(calls / 10, [&] { write_record(plain); }));
        set_calls.push_back(per_call(calls / 10, [&] { set(s); }));
        durable_calls.push_back(per_call(calls / 10, [&] { durable_write(durable, sealed); }));
    }
    const double rp = bench::median(read_plain), g = bench::median(got);
    const double cf = bench::median(copy_floor);
    const double wp = bench::median(write_plain), st = bench::median(set_calls);
    const double dw = bench::median(durable_calls);
    std::printf("%s (%s), %d rounds, medians of one call\n", place.name, place.dir.c_str(), rounds);
    std::printf("  open+read+close of the record   %8.2f us  1.00 x\n", rp * 1e6);
    std::printf("  an unnamed copy, written, read  %8.2f us  %.2f x   (any private copy)\n",
                cf * 1e6, cf / rp);
    std::printf("  getrunstat                      %8.2f us  %.2f x   (goal <= %.1f x) %s\n",
                g * 1e6, g / rp, place.get_goal, bench::verdict(g / rp, place.get_goal));
    std::printf("  open+write+close of a record    %8.2f us  1.00 x\n", wp * 1e6);
    std::printf("  b_setrunstat                    %8.2f us  %.2f x\n", st * 1e6, st / wp);
    std::printf("  temp+write+fsync+rename+dirsync %8.2f us  1.00 x   (the sealed record, durable)\n",
                dw * 1e6);
    std::printf("  b_setrunstat                    %8.2f us  %.2f x   (goal <= %.1f x) %s\n", st * 1e6,
                st / dw, kSetGoal, bench::verdict(st / dw, kSetGoal));
    fs::remove_all(place.dir);
    return (g / rp <= place.get_goal ? 0 : 1) + (st / dw <= kSetGoal ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::size_t peak_mib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1024;

    // Peaks first, before the parent holds anything a child would inherit.
    const fs::path peak_dir = bench::scratch_dir("davo-run-status-peak");
    fs::create_directories(peak_dir / "tmp");
    setenv("TMPDIR", (peak_dir / "tmp").c_str(), 1);
    Suite peak(peak_dir / "kit");
    long kib[2];
    std::size_t sizes[2] = {1 << 20, peak_mib << 20};
    for (int i = 0; i < 2; ++i) {
        const std::string plain = (peak_dir / "plain").string();
        bench::make_file(plain, sizes[i]);
        if (davo::encryptit(plain.c_str(), peak.record().c_str()) != 0) return 1;
        fs::remove(plain);
        kib[i] = bench::peak_kib([&] {
            char status[4];
            getrunstat(peak.root.c_str(), "tape", status);
        });
    }
    fs::remove_all(peak_dir);

    const Place places[] = {
        {"tmpfs", bench::scratch_dir("davo-run-status-bench"), kGetGoalTmpfs},
        {"disk", fs::path("/var/tmp") / ("davo-run-status-bench." + std::to_string(getpid())),
         kGetGoalDisk},
    };
    int missed = 0;
    for (const auto& place : places) missed += measure(place, calls, rounds);
    std::printf("peak memory of a getrunstat: 1 MiB record %ld KiB, %zu MiB record %ld KiB\n",
                kib[0], peak_mib, kib[1]);
    std::printf("%s\n", missed == 0 ? "goals met" : "GOAL MISSED");
    return 0;
}
