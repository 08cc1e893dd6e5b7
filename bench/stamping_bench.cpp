// b_testfileinfo against a cp of the same common snapshot, in one run.
//
// The common snapshot is a large report, the marker line and one driver
// line, so that the marker is found only at the end; rounds alternate and
// the medians are printed as a ratio to the cp. The peak memory of one
// stamping is measured in a child process for a small and a large snapshot.
//
//   stamping_bench [MIB] [ROUNDS] [PEAK_MIB]
#include <filesystem>

#include "bench_files.hpp"
#include "davororuriv.h"
#include "sealed/codec.hpp"

namespace {

namespace fs = std::filesystem;
constexpr double kGoal = 3.5;

// Seals a common snapshot of about `bytes` bytes below `root`.
void common_snapshot(const fs::path& root, std::size_t bytes) {
    const std::string plain = (root / "common/hbainfo.plain").string();
    bench::make_file(plain, bytes);
    bench::append_text(plain, "\nSYSTEM_\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n");
    if (davo::encryptit(plain.c_str(), (root / "common/hbainfo").c_str()) != 0) std::exit(1);
    fs::remove(plain);
}

struct Stamping {
    std::string a0 = "testfileinfo", a1;
    char* argv[3] = {a0.data(), nullptr, nullptr};
    explicit Stamping(const fs::path& suite_dir) : a1(suite_dir.string()) { argv[1] = a1.data(); }
    void run() {
        b_testfileinfo(2, argv);
        if (!fs::exists(a1 + "/hbainfo")) {
            std::fprintf(stderr, "the stamping made no suite snapshot\n");
            std::exit(1);
        }
    }
};

long peak_of(const fs::path& root, Stamping& stamping, std::size_t bytes) {
    common_snapshot(root, bytes);
    const long kib = bench::peak_kib([&] { stamping.run(); });
    fs::remove(root / "common/hbainfo");
    fs::remove(root / "cdrom/hbainfo");
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [mib, rounds, peak_mib] = bench::size_args(argc, argv);
    const fs::path dir = bench::scratch_dir("davo-stamping-bench");
    const fs::path root = dir / "kit";
    fs::create_directories(root / "common");
    fs::create_directories(root / "cdrom");
    setenv("TET_SUITE_ROOT", root.c_str(), 1);
    fs::current_path(root / "cdrom");
    Stamping stamping(root / "cdrom");

    const long small = peak_of(root, stamping, 1 << 20);
    const long large = peak_of(root, stamping, peak_mib << 20);

    common_snapshot(root, mib << 20);
    const std::string cp =
        "cp " + (root / "common/hbainfo").string() + " " + (root / "cdrom/cp-copy").string();
    std::vector<double> copy, stamp;
    for (int r = 0; r < rounds; ++r) {
        copy.push_back(bench::seconds([&] {
            if (std::system(cp.c_str()) != 0) std::exit(1);
        }));
        stamp.push_back(bench::seconds([&] { stamping.run(); }));
    }
    const double c = bench::median(copy), s = bench::median(stamp);
    std::printf("snapshot: %zu MiB in %s, %d rounds, medians\n", mib, dir.c_str(), rounds);
    std::printf("  cp of the snapshot   %8.1f ms  1.00 x\n", c * 1e3);
    std::printf("  b_testfileinfo       %8.1f ms  %.2f x   (goal <= %.1f x)\n", s * 1e3, s / c,
                kGoal);
    std::printf("peak memory of a stamping: 1 MiB snapshot %ld KiB, %zu MiB snapshot %ld KiB\n",
                small, peak_mib, large);
    std::printf("%s\n", bench::verdict(s / c, kGoal));
    fs::current_path("/");
    fs::remove_all(dir);
    return 0;
}
