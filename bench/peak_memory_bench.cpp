// The peak memory of the entry points that the other benchmarks do not
// measure, each in a child process for an input of 1 MiB and of a large
// size: b_sysfileinfo on a report (whose one entry has its colon on the
// report's last line, so that the scan reads all of it), setfileinfo on a
// report file and newfileinfo on a sealed one.
//
//   peak_memory_bench [PEAK_MIB]
#include <filesystem>

#include "bench_files.hpp"
#include "davororuriv.h"
#include "sealed/codec.hpp"

namespace {

namespace fs = std::filesystem;
constexpr long kLimitKib = 16 * 1024;

struct Kit {
    fs::path dir, root;
    std::string a0 = "sysfileinfo", a1, a2 = "STATUS";
    char* argv[4] = {a0.data(), nullptr, a2.data(), nullptr};
    explicit Kit(fs::path d) : dir(std::move(d)), root(dir / "kit"), a1(root.string()) {
        argv[1] = a1.data();
        fs::create_directories(root / "common/bin");
        bench::write_text(
            (root / "common/bin/sysconf").string(),
            "#!/bin/sh\ncat \"$0.report\" > \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n");
        setenv("TET_SUITE_ROOT", root.c_str(), 1);
        setenv("AREVFILE", (dir / "report").c_str(), 1);
    }
};

void quiet() {
    // cksum's complaint about the driver object that is not there.
    if (!std::freopen("/dev/null", "w", stderr)) std::exit(1);
}

// The peak of each entry point for an input of `bytes` bytes.
void measure(Kit& kit, std::size_t bytes, long (&kib)[3]) {
    const std::string report = (kit.root / "common/bin/sysconf.report").string();
    bench::write_text(report, "CPU: i486\nHBA 0 adsc, see below\n");
    bench::make_text_file(report + ".filler", bytes, "Memory bank 3 - 16 MB, parity on\n");
    bench::append_text(report + ".filler", "slot 3: adsc\n");
    fs::rename(report + ".filler", report);
    kib[0] = bench::peak_kib([&] {
        quiet();
        if (b_sysfileinfo(3, kit.argv) != 0) _exit(1);
    });
    fs::remove(kit.root / "common/hbainfo");
    fs::rename(report, kit.dir / "report");
    kib[1] = bench::peak_kib([&] {
        if (setfileinfo(nullptr, kit.root.c_str()) != 0) _exit(1);
    });
    fs::remove(kit.dir / "report");
    fs::rename(kit.dir / "report.arv", kit.dir / "report.tmp");
    kib[2] = bench::peak_kib([&] {
        if (newfileinfo() != 0) _exit(1);
    });
    fs::remove(kit.dir / "report.tmp");
    fs::remove(kit.dir / "report.inf");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t peak_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    Kit kit(bench::scratch_dir("davo-peak-bench"));
    long small[3], large[3];
    measure(kit, 1 << 20, small);
    measure(kit, peak_mib << 20, large);
    const char* names[3] = {"b_sysfileinfo (report)", "setfileinfo (report file)",
                            "newfileinfo (sealed report)"};
    std::printf("peak memory, KiB: input of 1 MiB, of %zu MiB\n", peak_mib);
    bool met = true;
    for (int i = 0; i < 3; ++i) {
        std::printf("  %-28s %8ld  %8ld\n", names[i], small[i], large[i]);
        met = met && large[i] < kLimitKib;
    }
    std::printf("%s (below %ld KiB)\n", met ? "goal met" : "GOAL MISSED", kLimitKib);
    fs::remove_all(kit.dir);
    return 0;
}
