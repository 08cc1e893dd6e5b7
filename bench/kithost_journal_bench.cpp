// kithost journal and status on a journal of 200,000 and of 2,000,000 lines
// (a real TET journal's test cases repeated), side by side: the peak
// resident memory of each form and the ratio of the large to the small,
// which for the text forms must stay near 1 (what kithost holds of a
// journal is counts, not its lines), and the time of each run.
//
//   kithost_journal_bench [LINES]   (default 2,000,000; the small journal has a tenth)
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

struct Form {
    const char* name;
    std::vector<std::string> args;  // after kithost, before the root
    bool text;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t large = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000000;
    const std::size_t sizes[2] = {large / 10, large};
    const std::vector<Form> forms = {
        {"journal", {"journal"}, true},         {"status", {"status"}, true},
        {"status --porcelain", {"status", "--porcelain"}, true},
        {"journal --json", {"journal", "--json"}, false}, {"status --json", {"status", "--json"}, false},
    };
    char templ[] = "/tmp/kjb.XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const fs::path dir = templ;
    std::vector<std::vector<bench::Outcome>> got(forms.size());
    for (std::size_t lines : sizes) {
        const std::string root = (dir / ("kit" + std::to_string(lines))).string();
        bench::run_program({KITHOST, "kit", root});
        bench::run_program({KITHOST, "capture", root});
        bench::run_program({KITHOST, "stamp", root, "cdrom"});
        write_journal(fs::path(root) / "cdrom/results/0001e/journal", lines);
        for (std::size_t f = 0; f < forms.size(); ++f) {
            std::vector<std::string> args{KITHOST};
            args.insert(args.end(), forms[f].args.begin(), forms[f].args.end());
            args.push_back(root);
            if (forms[f].args.front() == "journal") args.push_back("cdrom");
            got[f].push_back(bench::run_program(args, "/dev/null", 1));
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("journal lines: %zu and %zu\n\n", sizes[0], sizes[1]);
    std::printf("%-20s %12s %12s %7s %9s %9s\n", "form", "peak KiB", "peak KiB", "ratio", "seconds", "seconds");
    bool held = true;
    for (std::size_t f = 0; f < forms.size(); ++f) {
        const double ratio = static_cast<double>(got[f][1].peak_kib) / static_cast<double>(got[f][0].peak_kib);
        const bool ok = !forms[f].text || ratio < kTextMemoryGoal;
        held = held && ok;
        std::printf("%-20s %12ld %12ld %7.2f %9.2f %9.2f%s\n", forms[f].name, got[f][0].peak_kib, got[f][1].peak_kib,
                    ratio, got[f][0].seconds, got[f][1].seconds, ok ? "" : "  <- grows with the journal");
    }
    std::printf("\ntext forms: peak memory of the large journal under %.1f times the small one's: %s\n",
                kTextMemoryGoal, held ? "yes" : "NO");
    return held ? 0 : 1;
}
