// The peak memory of the entry points that the other benchmarks do not
// measure, each in a child process for an input of 1 MiB and of a large
// size: b_sysfileinfo on a report (whose one entry has its colon on the
// report's last line, so that the scan reads all of it) and on one that
// names as many drivers as the capture records, each with the longest name
// that a path takes, setfileinfo on a report file and newfileinfo on a
// sealed one.
//
//   peak_memory_bench [PEAK_MIB]
#include <filesystem>

#include "bench_files.hpp"
#include "davororuriv.h"
#include "sealed/codec.hpp"
#include "snapshot/snapshot.hpp"

namespace {

namespace fs = std::filesystem;
constexpr long kLimitKib = 16 * 1024;
constexpr int kEntryPoints = 4;
// What "/etc/conf/pack.d/" and "/Driver.o" leave of a path for the name.
constexpr std::size_t kLongestName = 101;

struct Kit {
    fs::path dir, root;
    std::string a0 = "sysfileinfo", a1, a2 = "STATUS";
    char* argv[4] = {a0.data(), nullptr, a2.data(), nullptr};
    explicit Kit(fs::path d) : dir(std::move(d)), root(dir / "kit"), a1(root.string()) {
        argv[1] = a1.data();
        fs::create_directories(root / "common/bin");
        bench::write_text(
            (root / "common/bin/sysconf").string(),
            "#!/bin/sh\ncat \"$0.report\" \"$0.report.filler\" > "
            "\"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n");
        setenv("TET_SUITE_ROOT", root.c_str(), 1);
        setenv("AREVFILE", (dir / "report").c_str(), 1);
    }
};

void quiet() {
    // cksum's complaint about the driver object that is not there.
    if (!std::freopen("/dev/null", "w", stderr)) std::exit(1);
}

// Entries of every driver that the capture records, written a line at a
// time: the parent holds nothing large that the measured child inherits.
void write_driver_entries(const std::string& report) {
    std::FILE* out = std::fopen(report.c_str(), "w");
    if (!out) std::exit(1);
    std::fputs("CPU: i486\n", out);
    for (std::size_t i = 0; i < davo::snapshot::kMaxDrivers; ++i) {
        std::fprintf(out, "HBA %zu: ", i);
        for (std::size_t j = 0; j < kLongestName; ++j)
            std::fputc('a' + static_cast<int>((i * 7 + j) % 26), out);
        std::fputc('\n', out);
    }
    if (std::fclose(out) != 0) std::exit(1);
}

// The peak of each entry point for an input of `bytes` bytes.
void measure(Kit& kit, std::size_t bytes, long (&kib)[kEntryPoints]) {
    const std::string report = (kit.root / "common/bin/sysconf.report").string();
    const std::string filler = report + ".filler";
    auto capture = [&] {
        return bench::peak_kib([&] {
            quiet();
            if (b_sysfileinfo(3, kit.argv) != 0) _exit(1);
        });
    };
    bench::make_text_file(filler, bytes, "Memory bank 3 - 16 MB, parity on\n");
    write_driver_entries(report);
    kib[1] = capture();
    bench::write_text(report, "CPU: i486\nHBA 0 adsc, see below\n");
    bench::append_text(filler, "slot 3: adsc\n");
    kib[0] = capture();
    fs::remove(report);
    fs::rename(filler, kit.dir / "report");
    fs::remove(kit.root / "common/hbainfo");
    kib[2] = bench::peak_kib([&] {
        if (setfileinfo(nullptr, kit.root.c_str()) != 0) _exit(1);
    });
    fs::remove(kit.dir / "report");
    fs::rename(kit.dir / "report.arv", kit.dir / "report.tmp");
    kib[3] = bench::peak_kib([&] {
        if (newfileinfo() != 0) _exit(1);
    });
    fs::remove(kit.dir / "report.tmp");
    fs::remove(kit.dir / "report.inf");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t peak_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    Kit kit(bench::scratch_dir("davo-peak-bench"));
    long small[kEntryPoints], large[kEntryPoints];
    measure(kit, 1 << 20, small);
    measure(kit, peak_mib << 20, large);
    const char* names[kEntryPoints] = {"b_sysfileinfo (report)", "b_sysfileinfo (32768 drivers)",
                                       "setfileinfo (report file)", "newfileinfo (sealed report)"};
    std::printf("peak memory, KiB: input of 1 MiB, of %zu MiB\n", peak_mib);
    bool met = true;
    for (int i = 0; i < kEntryPoints; ++i) {
        std::printf("  %-28s %8ld  %8ld\n", names[i], small[i], large[i]);
        met = met && large[i] < kLimitKib;
    }
    std::printf("%s (below %ld KiB)\n", met ? "goal met" : "GOAL MISSED", kLimitKib);
    fs::remove_all(kit.dir);
    return 0;
}
