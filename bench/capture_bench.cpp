// The capture of a report with 10 and with 2,000 host bus adapter entries,
// in one run: the goal is that 2,000 entries take at most 20 times as long
// as 10. For comparison, the old way of one shell and one cksum per driver is
// timed for the 2,000 drivers too.
//
// The drivers' objects lie in /etc/conf/pack.d of a private mount namespace
// (a tmpfs over /etc that links to the real entries), so the machine's /etc
// is not touched. Rounds alternate; medians are printed.
//
//   capture_bench [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "davororuriv.h"
#include "host/kit_command.hpp"
#include "namespaces.hpp"
#include "snapshot/snapshot.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kGoal = 20.0;

void spit(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

// A distinct name of letters for each number.
std::string driver_name(int number) {
    std::string name = "drv";
    for (int i = 0; i < 3; ++i, number /= 26) name += static_cast<char>('a' + number % 26);
    return name;
}

// A report naming `entries` drivers, each with an object of 16 KiB.
std::string report_of(int entries) {
    std::string report = "CPU: i486\nMemory: 16 MB\n";
    for (int i = 0; i < entries; ++i) report += "HBA " + std::to_string(i) + ": " + driver_name(i) + "\n";
    return report;
}

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int bench(const fs::path& stage, int rounds) {
    std::string why;
    if (!test_ns::overlay_etc(stage, why)) {
        std::fprintf(stderr, "no private /etc: %s\n", why.c_str());
        return 77;
    }
    const std::string object(16 * 1024, '\x7f');
    for (int i = 0; i < 2000; ++i) {
        const fs::path dir = fs::path("/etc/conf/pack.d") / driver_name(i);
        fs::create_directories(dir);
        spit(dir / "Driver.o", object);
    }

    const fs::path root = stage / "kit";
    fs::create_directories(root / "common/bin");
    const fs::path reporter = root / "common/bin/sysconf";
    spit(reporter, "#!/bin/sh\ncat \"$0.report\" > \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n");
    fs::permissions(reporter, fs::perms::owner_all);
    setenv("TET_SUITE_ROOT", root.c_str(), 1);

    std::string a0 = "sysfileinfo", a1 = root.string(), a2 = "STATUS";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    auto capture = [&](int entries) {
        spit(root / "common/bin/sysconf.report", report_of(entries));
        return seconds([&] {
            if (b_sysfileinfo(3, argv) != 0) {
                std::fprintf(stderr, "the capture failed\n");
                std::exit(1);
            }
        });
    };
    const std::string names = report_of(2000);
    const auto objects = *davo::snapshot::driver_objects(davo::snapshot::parse_for_hba(names));
    const std::string lines = (stage / "per-driver").string();
    auto one_per_driver = [&] {
        return seconds([&] {
            for (const auto& o : objects) davo::KitCommand("cksum").arg(o).append_output_to(lines).run();
        });
    };

    std::vector<double> small, large, old_way;
    for (int r = 0; r < rounds; ++r) {
        small.push_back(capture(10));
        large.push_back(capture(2000));
        if (r < 3) old_way.push_back(one_per_driver());
    }
    const double s = median(small), l = median(large), o = median(old_way);
    std::printf("capture,    10 entries: %8.2f ms\n", s * 1e3);
    std::printf("capture, 2,000 entries: %8.2f ms  (%.1f x 10 entries; goal <= %.0f x)\n", l * 1e3,
                l / s, kGoal);
    std::printf("one shell per driver, 2,000 drivers: %8.2f ms  (%.1f x 10 entries)\n", o * 1e3, o / s);
    std::printf("command line limit: %zu bytes\n", davo::snapshot::command_line_limit());
    std::printf("%s\n", l / s <= kGoal ? "goal met" : "GOAL MISSED");
    return l / s <= kGoal ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // The stage is the namespace's: out here it stays an empty directory.
    const fs::path stage = fs::temp_directory_path() / ("davo-capture-bench." + std::to_string(getpid()));
    fs::create_directories(stage);
    auto status = test_ns::run_with_private_mounts([&] { return bench(stage, rounds); });
    fs::remove(stage);
    if (!status) {
        std::fprintf(stderr, "private mount namespaces are not permitted here\n");
        return 77;
    }
    return *status;
}
