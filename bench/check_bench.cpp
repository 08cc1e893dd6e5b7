// sysfilechk on two large equal snapshots against unsealing both into
// memory by hand (each sealed file read whole and its body unscrambled in
// place), in one run.
//
// The check's journal is small, so the time goes to the snapshots; equal
// snapshots are compared to their ends. Rounds alternate and the medians
// are printed as a ratio to the by-hand unsealing. The peak memory of one
// check is measured in a child process for small and large snapshots.
//
//   check_bench [MIB] [ROUNDS] [PEAK_MIB]
#include <sys/stat.h>

#include <filesystem>

#include "bench_files.hpp"
#include "davororuriv.h"
#include "sealed/codec.hpp"

namespace {

namespace fs = std::filesystem;
constexpr double kGoal = 1.3;

// The common snapshot and the tape suite's, equal once the stamp is turned
// back, each of about `bytes` bytes.
void snapshots(const fs::path& root, std::size_t bytes) {
    const std::string plain = (root / "snapshot.plain").string();
    for (const char* mark : {"SYSTEM_", "tape___"}) {
        bench::make_file(plain, bytes);
        bench::append_text(
            plain, std::string("\n") + mark + "\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n");
        const fs::path sealed = root / (mark[0] == 'S' ? "common" : "tape") / "hbainfo";
        if (davo::encryptit(plain.c_str(), sealed.c_str()) != 0) std::exit(1);
    }
    fs::remove(plain);
}

// What the check must do at the least: both snapshots unsealed, in memory.
std::size_t unseal_by_hand(const fs::path& sealed) {
    int fd = open(sealed.c_str(), O_RDONLY);
    struct stat st {};
    fstat(fd, &st);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::exit(1);
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    std::array<unsigned char, davo::kKeySize> key;
    std::copy_n(bytes.begin(), davo::kKeySize, key.begin());
    const std::size_t length = bytes.size() - davo::kHeaderSize - key[0];
    davo::BodyCipher cipher(key);
    cipher.apply(
        std::span(reinterpret_cast<unsigned char*>(bytes.data()) + davo::kHeaderSize, length));
    return length;
}

int check(const fs::path& root) {
    char journal[128];
    const int rc = sysfilechk(nullptr, root.c_str(), "tape", journal);
    if (rc != 0) {
        std::fprintf(stderr, "the check gave %d\n", rc);
        std::exit(1);
    }
    return rc;
}

long peak_of(const fs::path& root, std::size_t bytes) {
    snapshots(root, bytes);
    const long kib = bench::peak_kib([&] { check(root); });
    fs::remove(root / "common/hbainfo");
    fs::remove(root / "tape/hbainfo");
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [mib, rounds, peak_mib] = bench::size_args(argc, argv);
    const fs::path dir = bench::scratch_dir("davo-check-bench");
    const fs::path root = dir / "kit";
    fs::create_directories(root / "common/bin");
    fs::create_directories(root / "tape/results/0001e");
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    bench::write_text((root / "common/bin/unc_read").string(), "#!/bin/sh\ncat \"$1\" > \"$2\"\n");
    bench::write_text((root / "tape/results/0001e/journal").string(),
                      "0|3.7 10:00:00 20261224|User: kit TCC Start, Command Line: tcc -e tape\n"
                      "10|0 /tape/tet_scen 10:00:01|TEST_SCENARIO all\n");

    const long small = peak_of(root, 1 << 20);
    const long large = peak_of(root, peak_mib << 20);

    snapshots(root, mib << 20);
    std::vector<double> by_hand, checked;
    for (int r = 0; r < rounds; ++r) {
        by_hand.push_back(bench::seconds([&] {
            if (unseal_by_hand(root / "tape/hbainfo") != unseal_by_hand(root / "common/hbainfo"))
                std::exit(1);
        }));
        checked.push_back(bench::seconds([&] { check(root); }));
    }
    const double h = bench::median(by_hand), c = bench::median(checked);
    std::printf("snapshots: 2 x %zu MiB in %s, %d rounds, medians\n", mib, dir.c_str(), rounds);
    std::printf("  both unsealed into memory by hand  %8.1f ms  1.00 x\n", h * 1e3);
    std::printf("  sysfilechk                         %8.1f ms  %.2f x   (goal <= %.1f x)\n",
                c * 1e3, c / h, kGoal);
    std::printf("peak memory of a check: 1 MiB snapshots %ld KiB, %zu MiB snapshots %ld KiB\n",
                small, peak_mib, large);
    std::printf("%s\n", bench::verdict(c / h, kGoal));
    fs::remove_all(dir);
    return 0;
}
