// get_journ_stat on a large tape journal against the plain work it must
// do: the journal reader run through the shell, then an fgets scan of its
// copy for the same lines, in one run.
//
// The tape checks stand at the end of the journal, so both read all of it.
// Rounds alternate and the medians are printed as a ratio. The peak memory
// of one call is measured in a child process for a small and a large
// journal.
//
//   journal_bench [MIB] [ROUNDS] [PEAK_MIB]
#include <cstring>
#include <filesystem>

#include "bench_files.hpp"
#include "davororuriv.h"
#include "fake_host.hpp"

namespace {

namespace fs = std::filesystem;
constexpr double kGoal = 1.1;
constexpr int kTape = 7;

constexpr std::string_view kFiller = "520|1 1 0 10:00:00|long running purpose, output line\n";
constexpr std::string_view kTapeChecks =
    "10|1 /tape/tset/pass_thru 10:00:00|TP Start TAPE_PASS_THRU_04\n"
    "220|1 1 2 10:00:01|UNSUPPORTED\n"
    "10|2 /tape/tset/sfb 10:00:02|TP Start TAPE_SFB_01\n"
    "220|2 1 0 10:00:03|PASS\n"
    "10|3 /tape/tset/sbb 10:00:04|TP Start TAPE_SBB_01\n"
    "220|3 1 2 10:00:05|UNSUPPORTED\n";

void journal(const fs::path& root, std::size_t bytes) {
    const std::string path = (root / "tape/results/0001e/journal").string();
    bench::make_text_file(path, bytes, kFiller);
    bench::append_text(path, kTapeChecks);
}

int notes(const fs::path& root) {
    fake_host::reset();
    gennote note;
    if (get_journ_stat(root.c_str(), &note, kTape) != 0) std::exit(1);
    return static_cast<int>(fake_host::record().notes.size());
}

// The reader and a scan for the three tests and their results.
int by_hand(const fs::path& root, const std::string& reader) {
    if (std::system(reader.c_str()) != 0) std::exit(1);
    const std::string copy = (root / "tape/results/0001e/_tmp").string();
    FILE* in = std::fopen(copy.c_str(), "r");
    char line[8192];
    int unsupported = 0;
    bool after_test = false;
    while (std::fgets(line, sizeof line, in)) {
        if (std::strstr(line, "TAPE_")) after_test = true;
        if (after_test && std::strncmp(line, "220", 3) == 0) {
            unsupported += std::strstr(line, "UNSUPPORTED") != nullptr;
            after_test = false;
        }
    }
    std::fclose(in);
    std::remove(copy.c_str());
    return unsupported;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [mib, rounds, peak_mib] = bench::size_args(argc, argv);
    const fs::path dir = bench::scratch_dir("davo-journal-bench");
    const fs::path root = dir / "kit";
    fs::create_directories(root / "tape/results/0001e");
    fs::create_directories(dir / "bin");
    bench::write_text((dir / "bin/unc_read").string(), "#!/bin/sh\ncat \"$1\" > \"$2\"\n");
    setenv("PATH", ((dir / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);

    journal(root, 1 << 20);
    const long small = bench::peak_kib([&] { notes(root); });
    journal(root, peak_mib << 20);
    const long large = bench::peak_kib([&] { notes(root); });

    journal(root, mib << 20);
    const std::string reader = "unc_read " + (root / "tape/results/0001e/journal").string() + " " +
                               (root / "tape/results/0001e/_tmp").string();
    std::vector<double> plain, library;
    for (int r = 0; r < rounds; ++r) {
        plain.push_back(bench::seconds([&] {
            if (by_hand(root, reader) != 2) std::exit(1);
        }));
        library.push_back(bench::seconds([&] {
            if (notes(root) != 2) std::exit(1);
        }));
    }
    const double p = bench::median(plain), l = bench::median(library);
    std::printf("journal: %zu MiB in %s, %d rounds, medians\n", mib, dir.c_str(), rounds);
    std::printf("  reader and fgets scan  %8.1f ms  1.00 x\n", p * 1e3);
    std::printf("  get_journ_stat         %8.1f ms  %.2f x   (goal <= %.1f x)\n", l * 1e3, l / p,
                kGoal);
    std::printf("peak memory of a call: 1 MiB journal %ld KiB, %zu MiB journal %ld KiB\n", small,
                peak_mib, large);
    std::printf("%s\n", bench::verdict(l / p, kGoal));
    fs::remove_all(dir);
    return 0;
}
