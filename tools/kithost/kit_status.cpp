#include "kit_status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_calls.hpp"
#include "host_services.hpp"
#include "journal_summary.hpp"
#include "scoped.hpp"
#include "sealed_tools.hpp"
#include "snapshot_diff.hpp"

namespace kithost {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kMarker = "SYSTEM_";

struct SnapshotState {
    bool present = false, readable = false;
    std::string marker;  // the stamp or marker that comes first in its text
    bool stamped = false;
};

struct SuiteRow {
    std::string suite;
    SnapshotState snapshot;
    SuiteJournal journal;
    std::optional<std::string> run_status;  // none: no record, or not read
    std::optional<CheckResult> check;       // none: not run
    std::vector<std::string> messages;
    std::vector<std::string> warnings;
    bool taken_over() const {
        return check && check->result == 0 && journal.status() == 0 && !journal.run_again();
    }
};

// The first of "SYSTEM_" and the seven suites' stamps in a snapshot's text:
// what the suite stamping left there (or did not).
std::string first_marker(std::string_view text) {
    std::vector<std::string> candidates{std::string(kMarker)};
    for (const auto& s : kSuiteNames) candidates.push_back(suite_stamp(s));
    std::size_t best = std::string_view::npos;
    std::string found;
    for (const auto& c : candidates)
        if (std::size_t at = text.find(c); at < best) {
            best = at;
            found = c;
        }
    return found;
}

SnapshotState snapshot_state(const std::string& root, const std::string& suite) {
    SnapshotState st;
    const std::string path = root + "/" + suite + "/hbainfo";
    std::error_code ec;
    st.present = fs::exists(path, ec);
    if (!st.present) return st;
    try {
        st.marker = first_marker(unseal_to_string(path));
        st.readable = true;
    } catch (const Failure&) {
        return st;
    }
    st.stamped = st.marker == suite_stamp(suite);
    return st;
}

std::string snapshot_text(const SnapshotState& st) {
    if (!st.present) return "missing";
    if (!st.readable) return "unreadable";
    if (st.stamped) return "stamped";
    if (st.marker.empty()) return "no stamp";
    if (st.marker == kMarker) return "not stamped";
    return "stamp " + st.marker;
}

// A library call writes and removes a scratch file of a fixed name in the
// kit; one that is there already (another call at work, or left behind)
// would be overwritten and removed, so the call is not made.
bool names_free(const std::vector<std::string>& scratch, std::string_view call, std::vector<std::string>& warnings) {
    std::error_code ec;
    for (const auto& name : scratch)
        if (fs::exists(fs::symlink_status(name, ec))) {
            warnings.push_back(name + " exists, so " + std::string(call) + " was not called");
            return false;
        }
    return true;
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

SuiteRow suite_row(const std::string& root, const std::string& suite) {
    SuiteRow row{suite, snapshot_state(root, suite), summarise_suite_journal(root, suite), {}, {}, {}, {}};
    const std::string dir = root + "/" + suite;
    if (row.journal.present && !row.journal.summary)
        row.warnings.push_back("the kit's journal reader cannot read " + row.journal.path);
    for (const auto& l : row.journal.later)
        row.warnings.push_back(dir + "/results/" + l.directory + " is not read by the check");
    if (row.journal.run_again())
        row.warnings.push_back(row.journal.present
                                   ? "the suite was run again: the check would take over the earlier run of "
                                     "results/0001e"
                                   : "the suite was run into a later results directory only: the check reads "
                                     "results/0001e, which holds no journal");
    if (names_free({dir + "/" + suite + "_tmp"}, "getrunstat", row.warnings)) {
        auto st = get_status(root, suite);
        if (st.result == 0) row.run_status = st.status;
    }
    if (names_free({dir + "/hbainfo.tmp", root + "/common/hbainfo.tmp"}, "sysfilechk", row.warnings)) {
        Collected collected;
        ScopedHooks hooks(collecting_hooks(collected));
        row.check = check(root, suite);
        row.messages = std::move(collected.messages);
    }
    return row;
}

std::string check_text(const SuiteRow& row) {
    if (!row.check) return "not run";
    std::string out = std::to_string(row.check->result);
    for (const auto& m : row.messages) out += " " + one_line(m);
    return out;
}

std::string run_status_text(const SuiteRow& row) {
    if (!row.run_status) return "-";
    return row.run_status->empty() ? "empty" : *row.run_status;
}

struct CommonSnapshot {
    std::string path;
    bool present = false;
    std::time_t modified = 0;
    long long age = 0;  // seconds
};

CommonSnapshot common_snapshot(const std::string& root) {
    CommonSnapshot c{root + "/common/hbainfo"};
    struct stat st {};
    if (stat(c.path.c_str(), &st) != 0) return c;
    c.present = true;
    c.modified = st.st_mtime;
    c.age = static_cast<long long>(std::time(nullptr) - st.st_mtime);
    return c;
}

std::string formatted_time(std::time_t t, bool utc) {
    std::tm tm{};
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S %Z", &tm);
    return buf;
}

std::string age_text(long long seconds) {
    if (seconds < 0) return "in the future";
    if (seconds < 60) return std::to_string(seconds) + " s ago";
    const long long minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
    if (hours == 0) return std::to_string(minutes) + " min ago";
    if (days == 0) return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min ago";
    return std::to_string(days) + (days == 1 ? " day " : " days ") + std::to_string(hours % 24) + " h ago";
}

struct ReportSeal {
    std::optional<std::string> file;  // none: neither --report nor AREVFILE
    bool sealed = false;
};

ReportSeal report_seal(const std::optional<std::string>& report) {
    ReportSeal r;
    if (report) {
        r.file = *report;
    } else if (const char* env = std::getenv("AREVFILE"); env && *env) {
        r.file = env;
    }
    std::error_code ec;
    if (r.file) r.sealed = fs::exists(*r.file + ".arv", ec);
    return r;
}

std::string last_line(const CommonSnapshot& c, const ReportSeal& r) {
    std::string out = "common snapshot: ";
    if (c.present)
        out += "captured " + formatted_time(c.modified, false) + ", " + age_text(c.age);
    else
        out += "missing (kithost capture ROOT makes it)";
    out += "; report: ";
    if (!r.file)
        out += "unknown (AREVFILE is not set; name it with --report FILE)";
    else
        out += *r.file + (r.sealed ? " sealed (" + *r.file + ".arv)" : " not sealed (no " + *r.file + ".arv)");
    return out;
}

json row_json(const SuiteRow& row, const std::string& root) {
    json check = json::object();
    check["result"] = row.check ? json(row.check->result) : json(nullptr);
    check["messages"] = row.messages;
    return json{{"suite", row.suite},
                {"snapshot",
                 {{"path", root + "/" + row.suite + "/hbainfo"},
                  {"present", row.snapshot.present},
                  {"readable", row.snapshot.readable},
                  {"stamped", row.snapshot.stamped},
                  {"marker", row.snapshot.marker.empty() ? json(nullptr) : json(row.snapshot.marker)}}},
                {"journal", journal_json(row.journal)},
                {"run_status", row.run_status ? json(*row.run_status) : json(nullptr)},
                {"check", check},
                {"taken_over", row.taken_over()},
                {"warnings", row.warnings}};
}

void print_table(const std::vector<std::vector<std::string>>& cells, std::ostream& out) {
    std::vector<std::size_t> width(cells.front().size(), 0);
    for (const auto& r : cells)
        for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
    for (const auto& r : cells) {
        std::string line;
        for (std::size_t i = 0; i < r.size(); ++i)
            line += i + 1 == r.size() ? r[i] : r[i] + std::string(width[i] - r[i].size() + 2, ' ');
        out << line << "\n";
    }
}

}  // namespace

int show_kit_status(const std::string& root, const std::optional<std::string>& report, bool json_out,
                    std::ostream& out) {
    std::vector<SuiteRow> rows;
    for (const auto& s : kSuiteNames) rows.push_back(suite_row(root, s));
    const CommonSnapshot common = common_snapshot(root);
    const ReportSeal seal = report_seal(report);
    const bool all_taken = std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.taken_over(); });

    if (json_out) {
        json suites = json::array();
        for (const auto& r : rows) suites.push_back(row_json(r, root));
        json doc{{"root", root},
                 {"suites", suites},
                 {"common_snapshot",
                  {{"path", common.path},
                   {"present", common.present},
                   {"modified", common.present ? json(formatted_time(common.modified, true)) : json(nullptr)},
                   {"age_seconds", common.present ? json(common.age) : json(nullptr)}}},
                 {"report",
                  {{"file", seal.file ? json(*seal.file) : json(nullptr)},
                   {"sealed", seal.file ? json(seal.sealed) : json(nullptr)}}},
                 {"taken_over", all_taken}};
        out << json_text(doc) << "\n";
        return all_taken ? 0 : 1;
    }

    std::vector<std::vector<std::string>> cells{{"SUITE", "SNAPSHOT", "JOURNAL", "RUN", "TAKE OVER", "CHECK"}};
    for (const auto& r : rows)
        cells.push_back({r.suite, snapshot_text(r.snapshot), r.journal.brief(), run_status_text(r),
                         r.taken_over() ? "yes" : "no", check_text(r)});
    print_table(cells, out);
    for (const auto& r : rows)
        for (const auto& w : r.warnings) out << r.suite << ": " << w << "\n";
    out << last_line(common, seal) << "\n";
    return all_taken ? 0 : 1;
}

}  // namespace kithost
