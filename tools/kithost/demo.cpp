#include "demo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

#include "host_calls.hpp"
#include "host_services.hpp"
#include "journal_reader.hpp"
#include "kit.hpp"
#include "run_program.hpp"
#include "scoped.hpp"
#include "snapshot_diff.hpp"
#include "stand_in_conf.hpp"
#include "text_layout.hpp"

namespace kithost {

namespace {

struct SuitePlan {
    std::string_view suite;
    std::string_view display;
    std::string_view run;  // which of the kit's two journals the suite leaves
};

// In the order in which the report sealing clears the snapshots. The floppy
// disk suite is the one that was run with another scenario than "all".
constexpr std::array<SuitePlan, 7> kPlan = {{
    {"cdrom", "CD-ROM", "all"},
    {"fdd", "Floppy Disk", "basic"},
    {"hd", "Hard Disk", "all"},
    {"tape", "Tape", "all"},
    {"pdiext", "PDI Extensions", "all"},
    {"precert", "Pre-Certification", "all"},
    {"mtest", "Manual", "all"},
}};

struct SuiteRow {
    const SuitePlan* plan = nullptr;
    int capture = -1, stamp = -1, check = -1, notes = -1, set_status = -1;
    std::string status;
    std::vector<std::string> messages;
    std::vector<std::string> notes_text;
};

// The suite's TET run, as far as the kit sees it: its journal appears.
void leave_journal(const fs::path& root, const SuitePlan& plan) {
    fs::path samples = root / plan.suite / "samples";
    fs::path sample = samples / ("journal." + std::string(plan.run));
    if (!fs::exists(sample)) sample += ".gz";
    fs::path results = root / plan.suite / "results/0001e";
    fs::create_directories(results);
    fs::copy_file(sample, results / "journal", fs::copy_options::overwrite_existing);
}

// The status the host's scripts record once the results are taken over:
// "P" unless a test purpose of the journal failed or did not give a result.
// Results that are not taken over are "N/T". The journal is read as the kit
// reads it, through its journal reader.
std::string status_code(const fs::path& root, const SuitePlan& plan, int check) {
    if (check != 0) return "2";
    const auto text = read_journal(root.string(), journal_path(root.string(), std::string(plan.suite)));
    if (!text) return "2";
    std::istringstream lines(*text);
    static constexpr std::array<std::string_view, 4> kBad = {"|FAIL", "|UNRESOLVED", "|UNINITIATED", "|NORESULT"};
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("220|")) continue;
        for (auto bad : kBad)
            if (line.ends_with(bad)) return "0";
    }
    return "1";
}

// What the kit's commands write to standard error (on a machine without
// /etc/conf/pack.d, a cksum complaint at every capture) is kept aside while
// the table is printed, and shown once afterwards.
class StderrAside {
public:
    StderrAside() : file_(dir_.path() / "stderr") {
        int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw Failure(1, "cannot set standard error aside");
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        const bool moved = saved_ >= 0 && dup2(fd, STDERR_FILENO) >= 0;
        close(fd);
        if (!moved) {
            if (saved_ >= 0) close(saved_);
            saved_ = -1;
            throw Failure(1, "cannot set standard error aside");
        }
    }
    ~StderrAside() { restore(); }
    StderrAside(const StderrAside&) = delete;
    StderrAside& operator=(const StderrAside&) = delete;

    // Puts standard error back and hands over what was written meanwhile.
    std::string restore() {
        if (saved_ < 0) return "";
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
        return read_file(file_).value_or("");
    }

private:
    PrivateDir dir_{"kithost-stderr"};
    fs::path file_;
    int saved_ = -1;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string show(const std::string& s) { return s.empty() ? "-" : s; }

// The lines of `texts`, one text after the other, each line after `prefix`.
std::string joined_lines(const std::vector<std::string>& texts, std::string_view prefix = "") {
    std::string joined;
    for (const auto& t : texts)
        for (const auto& l : lines_of(t)) joined += (joined.empty() ? "" : "\n") + std::string(prefix) + l;
    return joined;
}

std::string report_text(const std::string& root, const std::vector<SuiteRow>& rows) {
    std::ostringstream r;
    r << "Certification results\nSuite root: " << root << "\n\n";
    for (const auto& row : rows) {
        r << row.plan->display << ": status " << show(row.status) << ", check " << row.check << "\n";
        for (const auto& n : row.notes_text) r << "  Note: " << n << "\n";
    }
    return r.str();
}

// One demo run: the suite root, where the output goes and how wide it may
// be, and whether every call so far gave the result the demo expects of it.
struct Run {
    std::string root;
    std::ostream& out;
    std::size_t width = output_width();
    bool as_expected = true;

    void expect(bool holds) { as_expected = as_expected && holds; }
    // `text` after `lead` (already written), wrapped, its further lines
    // indented by `indent`.
    void say(std::string_view lead, std::string_view text, std::size_t indent) const {
        out << lead;
        write_wrapped(out, text, indent, width);
    }
};

// Prose stands at the left edge; its continuation lines are indented.
constexpr std::size_t kProseIndent = 2;

// The least room for the suite table's messages column. With less, each
// suite's messages and notes stand below its row, indented.
constexpr std::size_t kMessageRoom = 40;
constexpr std::size_t kDetailIndent = 2;

void print_table(const Run& run, const std::vector<SuiteRow>& rows) {
    std::vector<std::vector<std::string>> cells{{"Suite", "Run", "Capture", "Stamp", "Check", "Notes", "Status"}};
    std::vector<std::string> detail;
    for (const auto& r : rows) {
        const bool has_notes = r.plan->suite == "tape" || r.plan->suite == "mtest";
        cells.push_back({std::string(r.plan->display), std::string(r.plan->run), std::to_string(r.capture),
                         std::to_string(r.stamp), std::to_string(r.check), has_notes ? std::to_string(r.notes) : "-",
                         show(r.status)});
        detail.push_back(joined_lines(r.messages) +
                         (r.messages.empty() || r.notes_text.empty() ? "" : "\n") + joined_lines(r.notes_text, "note: "));
    }
    const auto lines = table_lines(cells, run.width);
    std::size_t used = 0;
    for (const auto& row : lines)
        for (const auto& l : row) used = std::max(used, columns(l));
    if (used + 2 + kMessageRoom <= run.width) {
        cells.front().push_back("Messages and notes");
        for (std::size_t i = 0; i < detail.size(); ++i) cells[i + 1].push_back(show(detail[i]));
        write_table(run.out, cells, run.width);
        return;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const auto& l : lines[i]) run.out << l << "\n";
        if (i > 0 && !detail[i - 1].empty()) run.say(std::string(kDetailIndent, ' '), detail[i - 1], kDetailIndent);
    }
}

std::vector<SuiteRow> run_suites(Run& run) {
    run.say("", "Every suite: capture, stamp, its TET journal appears, check, notes, run status.", kProseIndent);
    run.out << "\n";
    std::vector<SuiteRow> rows;
    for (const SuitePlan& plan : kPlan) {
        SuiteRow row;
        row.plan = &plan;
        const std::string suite(plan.suite);
        Collected got;
        {
            ScopedHooks collect(collecting_hooks(got));
            row.capture = capture(run.root, kStatusVariable);
            row.stamp = stamp(run.root, suite);
            leave_journal(run.root, plan);
            row.check = check(run.root, suite).result;
            if (suite == "tape" || suite == "mtest") {
                auto n = notes(run.root, suite);
                row.notes = n.result;
                if (n.result == 0 && suite == "mtest" && !n.record.empty()) got.notes.push_back(n.record);
            }
            row.set_status = set_status(run.root, suite, status_code(run.root, plan, row.check));
            auto st = get_status(run.root, suite);
            row.status = st.result == 0 ? st.status : "?";
        }
        row.messages = std::move(got.messages);
        row.notes_text = std::move(got.notes);
        run.expect(row.capture == 0 && row.stamp == 0 && row.set_status == 0 &&
                   row.check == (plan.run == "all" ? 0 : 6) && row.notes <= 0);
        rows.push_back(std::move(row));
    }
    print_table(run, rows);
    return rows;
}

void seal(Run& run, const std::string& report, const std::vector<SuiteRow>& rows) {
    write_file_atomically(report, report_text(run.root, rows));
    Collected sealing;
    int sealed;
    {
        ScopedHooks collect(collecting_hooks(sealing));
        sealed = seal_report(run.root, report);
    }
    std::error_code ec;
    run.out << "\n";
    run.say("",
            "Report sealed (setfileinfo " + std::to_string(sealed) + "): " + report + ".arv, " +
                std::to_string(fs::file_size(report + ".arv", ec)) + " bytes; the suites' snapshots are removed.",
            kProseIndent);
    for (const auto& m : sealing.messages) run.say("  ", m, 4);
    run.expect(sealed == 0);
}

// Two suites stamped again, then `change` made and captured again: what the
// check answers for a suite that reports configuration changes and for one
// that does not, and kithost diff explaining it for the first.
void show_change(Run& run, const std::string& heading, const std::function<void()>& change,
                 const std::array<int, 2>& expected) {
    const std::array<const SuitePlan*, 2> suites = {&kPlan[0], &kPlan[5]};
    Collected before;
    {
        ScopedHooks collect(collecting_hooks(before));
        run.expect(capture(run.root, kStatusVariable) == 0);
        for (const SuitePlan* plan : suites) run.expect(stamp(run.root, std::string(plan->suite)) == 0);
        change();
        run.expect(capture(run.root, kStatusVariable) == 0);
    }
    run.out << "\n";
    run.say("", heading + ", captured again:", kProseIndent);
    constexpr int kSuiteWidth = 19;
    for (std::size_t i = 0; i < suites.size(); ++i) {
        Collected got;
        int result;
        {
            ScopedHooks collect(collecting_hooks(got));
            result = check(run.root, std::string(suites[i]->suite)).result;
        }
        run.expect(result == expected[i]);
        std::ostringstream lead;
        lead << "  " << std::left << std::setw(kSuiteWidth) << suites[i]->display << "check " << std::setw(4)
             << result;
        const std::string messages = joined_lines(got.messages);
        run.say(lead.str(),
                messages.empty() ? "no message: configuration changes are not reported for this suite" : messages,
                lead.str().size());
    }
    std::ostringstream explained;
    // Unwrapped here: the demo wraps each line within its own indent.
    run.expect(explain_difference(run.root, std::string(suites[0]->suite), explained, false,
                                  std::numeric_limits<std::size_t>::max()) == 1);
    run.out << "\n";
    run.say("", "kithost diff " + run.root + " " + std::string(suites[0]->suite) + ":", kProseIndent);
    // A line's continuations go a step further in than the line itself.
    for (const auto& l : lines_of(explained.str()))
        run.say("  ", l, 4 + std::min(l.find_first_not_of(' '), l.size()));
}

// A line added to the site equipment: a change of the configuration report,
// which only some suites report.
void change_configuration(Run& run) {
    const std::string site = run.root + "/common/site.conf";
    const std::string added = "Tape library: DLT 4000 autoloader (added by kithost demo)";
    show_change(
        run, "Configuration changed (\"" + added + "\" added to common/site.conf)",
        [&] { write_file_atomically(site, read_file(site).value_or("") + added + "\n"); }, {11, 0});
}

// As far as cksum is concerned, a driver's object file: bytes that differ
// from driver to driver and from build to build, the length staying.
std::string stand_in_object(const std::string& driver, int build) {
    std::string bytes =
        "\x7F" "ELF stand-in object of the " + driver + " driver, build " + std::to_string(build) + "\n";
    bytes.resize(2048, '\0');
    return bytes;
}

// The drivers the kit's configuration report names in its adapter lines
// ("HBA <n>: (<driver>) ..."), as the capture takes them: the name's
// letters, lower-cased.
std::vector<std::string> reported_drivers(const std::string& report) {
    std::vector<std::string> drivers;
    for (const auto& line : lines_of(report)) {
        std::size_t at = line.find(": ");
        if (!line.starts_with("HBA ") || at == std::string::npos) continue;
        at += 2;
        if (at < line.size() && line[at] == '(') ++at;
        std::string name;
        for (; at < line.size() && std::isalpha(static_cast<unsigned char>(line[at])); ++at)
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(line[at])));
        if (std::find(drivers.begin(), drivers.end(), name) == drivers.end()) drivers.push_back(name);
    }
    return drivers;
}

// Inside the stand-in tree: an object file for every driver that the kit's
// reporter names in this machine's configuration report.
std::vector<std::string> put_reported_drivers(Run& run) {
    const fs::path report = run.root + "/common/hbainfo.tmp";
    run.expect(run_program({run.root + "/common/bin/sysconf"}) == 0);
    auto drivers = reported_drivers(read_file(report).value_or(""));
    fs::remove(report);
    for (const auto& d : drivers) put_driver_object(d, stand_in_object(d, 1));
    run.expect(!drivers.empty());
    std::string objects;
    for (const auto& d : drivers) objects += (objects.empty() ? "" : ", ") + (fs::path(d) / "Driver.o").string();
    run.say("",
            "Driver objects: a stand-in /etc/conf/pack.d in a private mount namespace, with " + objects +
                " for the configuration report's adapters.",
            kProseIndent);
    return drivers;
}

// The first driver rebuilt: its checksum line changes, which the check
// reports for every suite.
void change_driver(Run& run, const std::string& driver) {
    show_change(
        run, "A driver changed (" + driver_object(driver).string() + " rebuilt)",
        [&] { put_driver_object(driver, stand_in_object(driver, 2)); }, {11, 11});
}

void show_kit_stderr(const Run& run, const std::string& text) {
    if (text.empty()) return;
    std::vector<std::string> order;
    std::map<std::string, int> count;
    for (auto& l : lines_of(text))
        if (count[l]++ == 0) order.push_back(l);
    run.out << "\n";
    run.say("", "Standard error of the kit's commands, each line once:", kProseIndent);
    for (const auto& l : order) run.say("  ", l + " (" + std::to_string(count[l]) + " times)", 4);
}

// The whole job on the kit copied to `root`; `stand_in` when it runs with a
// stand-in configuration tree.
int run_demo(const fs::path& root, std::ostream& out, bool stand_in) {
    Run run{root.string(), out};
    const std::string report = run.root + "/results.rpt";
    ScopedEnv tet("TET_SUITE_ROOT", run.root);
    ScopedEnv arev("AREVFILE", report);
    run.say("", "Suite root " + run.root + " (a copy of the example kit)", kProseIndent);
    std::vector<std::string> drivers;
    if (stand_in)
        drivers = put_reported_drivers(run);
    else
        run.say("",
                std::string("No stand-in /etc/conf/pack.d: user and mount namespaces are not available here, so ") +
                    (fs::exists("/etc/conf/pack.d") ? "the snapshots hold this machine's own driver lines"
                                                    : "the snapshots hold no driver lines") +
                    " and no driver change is shown.",
                kProseIndent);
    std::string kit_stderr;
    {
        StderrAside aside;
        seal(run, report, run_suites(run));
        if (!drivers.empty()) change_driver(run, drivers.front());
        change_configuration(run);
        kit_stderr = aside.restore();
    }
    show_kit_stderr(run, kit_stderr);
    out << "\n"
        << (run.as_expected ? "Every call gave the expected result." : "Some call did not give the expected result.")
        << "\n";
    return run.as_expected ? 0 : 1;
}

}  // namespace

int demo(const std::optional<std::string>& wanted, std::ostream& out) {
    const fs::path root = fresh_folder(wanted, "kithost-demo");
    extract_kit(root);
    if (auto status = with_stand_in_conf([&] { return run_demo(root, out, true); })) return *status;
    return run_demo(root, out, false);
}

}  // namespace kithost
