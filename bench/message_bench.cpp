// GetMessage against snprintf of the same text into the same buffer, for a
// message with a path, the suite message and an unknown number, in one run.
// Each round times a batch of calls; rounds alternate and the medians of one
// call are printed as ratios. The peak memory of a batch of calls is
// measured in a child process.
//
//   message_bench [CALLS] [ROUNDS]
#include <cstdio>

#include "bench_files.hpp"
#include "davororuriv.h"

namespace {

constexpr double kGoal = 2.0;

struct Case {
    const char* what;
    int number;
    const char* arg;
    const char* format;  // the text as snprintf builds it
};

constexpr Case kCases[] = {
    {"9996 with a path", 9996, "/usr/kit/common/hbainfo",
     "Error: Can not decrypt the Results File!  --  %s"},
    {"9998 for precert", 9998, "precert",
     "Error: Differences found in your configuration.\nYou must run the %s"},
    {"an unknown number", 4711, nullptr, "Error number %d received!"},
};

volatile char sink;

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 200000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    char buffer[256];
    const long kib = bench::peak_kib([&] {
        for (int i = 0; i < calls; ++i) GetMessage(buffer, kCases[i % 3].number, kCases[i % 3].arg);
    });
    bool met = true;
    std::printf("%d calls a round, %d rounds, medians of one call\n", calls, rounds);
    for (const auto& c : kCases) {
        std::vector<double> formatted, message;
        for (int r = 0; r < rounds; ++r) {
            formatted.push_back(bench::seconds([&] {
                for (int i = 0; i < calls; ++i) {
                    if (c.arg)
                        std::snprintf(buffer, sizeof buffer, c.format,
                                      c.number == 9998 ? "Pre-Certification test again!" : c.arg);
                    else
                        std::snprintf(buffer, sizeof buffer, c.format, c.number);
                    sink = buffer[7];
                }
            }) / calls);
            message.push_back(bench::seconds([&] {
                for (int i = 0; i < calls; ++i) {
                    GetMessage(buffer, c.number, c.arg);
                    sink = buffer[7];
                }
            }) / calls);
        }
        const double f = bench::median(formatted), m = bench::median(message);
        std::printf("  %-18s snprintf %7.1f ns  GetMessage %7.1f ns  %.2f x   (goal <= %.1f x)\n",
                    c.what, f * 1e9, m * 1e9, m / f, kGoal);
        met = met && m / f <= kGoal;
    }
    std::printf("peak memory of %d calls: %ld KiB\n", calls, kib);
    std::printf("%s\n", met ? "goal met" : "GOAL MISSED");
    return 0;
}
