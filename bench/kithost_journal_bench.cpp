// kithost journal and status on a journal of 200,000 and of 2,000,000 lines
// (a real TET journal's test cases repeated), and on one of 2,000,000 lines
// that is a single test case of 666,000 test purposes, side by side with the
// kit's own reader (common/bin/unc_read) on the same journal, in one run.
//
// Printed: the median time of each form and its ratio to the reader's (the
// text form's goal: no slower than the reader) and of --json to the text
// form (goal: at most twice); and the peak resident memory of each form,
// whose ratio of the large journal to the small must stay near 1 for the
// text forms (what kithost holds of a journal is counts, not its lines), and
// on the single long test case no more than on the repeated ones.
//
//   kithost_journal_bench [LINES [ROUNDS]]   (defaults: 2,000,000 and 7; the small journal has a tenth)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kTextMemoryGoal = 1.5;  // large journal's peak over the small one's
constexpr double kReaderGoal = 1.0;      // journal's text form over the kit's reader
constexpr double kJsonGoal = 2.0;        // --json over the text form

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The real journal's lines before the first test case, its test cases, and
// its closing line; the test cases repeated until the journal has `lines`.
void write_journal(const fs::path& path, std::size_t lines) {
    const std::string real = slurp(fs::path(TET_JOURNALS) / "cdrom-all.journal");
    const std::size_t first = real.find("\n10|") + 1, close = real.find("\n900|") + 1;
    const std::string head = real.substr(0, first), cases = real.substr(first, close - first);
    const std::size_t per_round = static_cast<std::size_t>(std::count(cases.begin(), cases.end(), '\n'));
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::string block;
    for (int i = 0; i < 100; ++i) block += cases;
    for (std::size_t done = 0; done + 100 * per_round <= lines; done += 100 * per_round) out << block;
    out << real.substr(close);
}

// One test case whose purposes (three lines each, results alternating)
// fill the journal to `lines`.
void write_long_case(const fs::path& path, std::size_t lines) {
    const std::string real = slurp(fs::path(TET_JOURNALS) / "cdrom-all.journal");
    const std::size_t first = real.find("\n10|") + 1, close = real.find("\n900|") + 1;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << real.substr(0, first) << "10|0 /ts/CDROM_INQ_01/cdrom_inq_01 16:04:15|TC Start, scenario ref 2-0\n";
    for (std::size_t tp = 1; 3 * tp <= lines; ++tp)
        out << "200|0 " << tp << " 16:04:15|TP Start\n220|0 " << tp << ' ' << tp % 2 << " 16:04:15|"
            << (tp % 2 ? "FAIL" : "PASS") << "\n410|0 1 1 16:04:15|IC End\n";
    out << "80|0 0 16:04:16|TC End, scenario ref 2-0\n" << real.substr(close);
}

struct Form {
    const char* name;
    std::vector<std::string> args;  // after kithost, before the root
    bool text;
};

struct Journal {
    std::string name, root;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t large = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::vector<Form> forms = {
        {"journal", {"journal"}, true},         {"status", {"status"}, true},
        {"status --porcelain", {"status", "--porcelain"}, true},
        {"journal --json", {"journal", "--json"}, false}, {"status --json", {"status", "--json"}, false},
    };
    char templ[] = "/tmp/kjb.XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const fs::path dir = templ;
    std::vector<Journal> journals = {{"repeated, " + std::to_string(large / 10) + " lines", ""},
                                     {"repeated, " + std::to_string(large) + " lines", ""},
                                     {"one test case, " + std::to_string(large) + " lines", ""}};
    for (std::size_t k = 0; k < journals.size(); ++k) {
        const std::string root = (dir / ("kit" + std::to_string(k))).string();
        journals[k].root = root;
        bench::run_program({KITHOST, "kit", root});
        bench::run_program({KITHOST, "capture", root});
        bench::run_program({KITHOST, "stamp", root, "cdrom"});
        const fs::path journal = fs::path(root) / "cdrom/results/0001e/journal";
        if (k == 2)
            write_long_case(journal, large);
        else
            write_journal(journal, k == 0 ? large / 10 : large);
    }

    // seconds[journal][0] is the reader's; [1 + f] the forms'.
    std::vector<std::vector<std::vector<double>>> seconds(journals.size(),
                                                          std::vector<std::vector<double>>(forms.size() + 1));
    std::vector<std::vector<long>> peak(journals.size(), std::vector<long>(forms.size(), 0));
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < journals.size(); ++k) {
            const std::string& root = journals[k].root;
            const std::string journal = root + "/cdrom/results/0001e/journal";
            seconds[k][0].push_back(
                bench::run_program({root + "/common/bin/unc_read", journal, (dir / "reader-copy").string()}).seconds);
            for (std::size_t f = 0; f < forms.size(); ++f) {
                std::vector<std::string> args{KITHOST};
                args.insert(args.end(), forms[f].args.begin(), forms[f].args.end());
                args.push_back(root);
                if (forms[f].args.front() == "journal") args.push_back("cdrom");
                const auto got = bench::run_program(args, "/dev/null", 1);
                seconds[k][1 + f].push_back(got.seconds);
                peak[k][f] = std::max(peak[k][f], got.peak_kib);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    bool held = true;
    std::printf("medians of %d rounds, whole processes, side by side\n", rounds);
    for (std::size_t k = 0; k < journals.size(); ++k) {
        const double reader = bench::median(seconds[k][0]);
        const double text = bench::median(seconds[k][1]);
        std::printf("\n%s: the kit's reader %.3f s\n", journals[k].name.c_str(), reader);
        std::printf("  %-20s %9s %10s %10s %11s\n", "form", "seconds", "x reader", "x text", "peak KiB");
        for (std::size_t f = 0; f < forms.size(); ++f) {
            const double t = bench::median(seconds[k][1 + f]);
            std::printf("  %-20s %9.3f %10.2f %10.2f %11ld", forms[f].name, t, t / reader, t / text, peak[k][f]);
            if (f == 0) {
                const bool ok = t / reader <= kReaderGoal;
                held = held && ok;
                std::printf("   (goal <= %.1f x reader: %s)", kReaderGoal, ok ? "met" : "NOT MET");
            }
            if (forms[f].name == std::string("journal --json")) {
                const bool ok = t / text <= kJsonGoal;
                held = held && ok;
                std::printf("   (goal <= %.1f x text: %s)", kJsonGoal, ok ? "met" : "NOT MET");
            }
            std::printf("\n");
        }
    }
    std::printf("\npeak memory, large over small journal (text forms under %.1f):\n", kTextMemoryGoal);
    for (std::size_t f = 0; f < forms.size(); ++f) {
        const double ratio = static_cast<double>(peak[1][f]) / static_cast<double>(peak[0][f]);
        const double one_case = static_cast<double>(peak[2][f]) / static_cast<double>(peak[0][f]);
        const bool ok = !forms[f].text || ratio < kTextMemoryGoal;
        const bool json_ok = forms[f].text || one_case < kTextMemoryGoal;
        held = held && ok && json_ok;
        std::printf("  %-20s %7.2f  (one long test case: %.2f)%s\n", forms[f].name, ratio, one_case,
                    ok && json_ok ? "" : "  <- grows with the journal");
    }
    std::printf("\n%s\n", held ? "every goal met" : "some goal NOT MET");
    return held ? 0 : 1;
}
