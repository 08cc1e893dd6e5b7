#include "kit_status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <vector>

#include "host_calls.hpp"
#include "host_services.hpp"
#include "journal_report.hpp"
#include "kit_paths.hpp"
#include "scoped.hpp"
#include "sealed_tools.hpp"
#include "snapshot_diff.hpp"
#include "text_layout.hpp"

namespace kithost {

namespace {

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
    std::optional<CheckResult> check;       // none: not made
    std::vector<std::string> messages;
    std::vector<Reason> reasons;
    bool taken_over() const {
        return check && check->result == 0 && journal.status() == 0 &&
               std::none_of(reasons.begin(), reasons.end(), [](const Reason& r) { return r.blocks; });
    }
    bool cannot_read() const {
        return std::any_of(reasons.begin(), reasons.end(), [](const Reason& r) {
            return r.code == "permission-denied" || r.code == "path-too-long";
        });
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

std::string snapshot_path(const std::string& root, const std::string& suite) { return root + "/" + suite + "/hbainfo"; }

SnapshotState snapshot_state(const std::string& root, const std::string& suite) {
    SnapshotState st;
    const std::string path = snapshot_path(root, suite);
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

std::optional<struct timespec> modified(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

void snapshot_reasons(const std::string& root, SuiteRow& row) {
    const std::string path = snapshot_path(root, row.suite);
    const SnapshotState& st = row.snapshot;
    if (!st.present) {
        row.reasons.push_back({"snapshot-missing", "no suite snapshot " + path +
                                                       ": stamp the suite (kithost stamp), then run it again"});
        return;
    }
    if (!st.readable) {
        row.reasons.push_back({"snapshot-unreadable", path + " cannot be unsealed: stamp the suite, then run it again"});
        return;
    }
    if (!st.stamped)
        row.reasons.push_back({"snapshot-unstamped",
                               path + " is not stamped for " + row.suite + " (" + snapshot_text(st) + ")", false});
    // The snapshot records the configuration the suite ran under: one made
    // after the run says nothing about it.
    const auto stamped = modified(path), run = modified(row.journal.path);
    if (stamped && run && row.journal.present && later(*stamped, *run))
        row.reasons.push_back({"stamp-after-run", path + " was stamped after the run of " + row.journal.path +
                                                      " was written: run the suite again"});
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

SuiteRow suite_row(const std::string& root, const std::string& suite) {
    SuiteRow row{suite, {}, summarise_suite_journal(root, suite), {}, {}, {}, {}};
    std::vector<std::string> library_paths = check_paths(root, suite);
    for (const auto& p : status_paths(root, suite)) library_paths.push_back(p);
    const auto too_long = path_too_long(library_paths);
    std::optional<std::string> denied;
    for (const auto& p : {root + "/" + suite, snapshot_path(root, suite), status_paths(root, suite).front(),
                          root + "/common/hbainfo"})
        if (!denied) denied = cannot_read(root, p);
    if (too_long) row.reasons.push_back({"path-too-long", *too_long});
    if (denied && !row.journal.denied) row.reasons.push_back({"permission-denied", *denied});
    for (auto& r : journal_reasons(row.journal)) row.reasons.push_back(std::move(r));
    if (too_long || denied || row.journal.denied) return row;
    row.snapshot = snapshot_state(root, suite);
    snapshot_reasons(root, row);
    for (const auto& l : leftovers(root, suite)) row.reasons.push_back({"scratch-file", leftover_text(l), false});
    if (auto st = get_status(root, suite); st.result == 0) row.run_status = st.status;
    Collected collected;
    ScopedHooks hooks(collecting_hooks(collected));
    row.check = check(root, suite);
    row.messages = std::move(collected.messages);
    if (row.check->result != 0) {
        std::string said = "the check answers " + std::to_string(row.check->result);
        for (const auto& m : row.messages) said += ": " + one_line(m);
        row.reasons.push_back({"check-failed", said});
    }
    return row;
}

std::string check_text(const SuiteRow& row) { return row.check ? std::to_string(row.check->result) : "-"; }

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

struct ReportSeal {
    std::optional<std::string> file;  // none: neither --report nor AREVFILE
    bool present = false;             // FILE.arv exists
    std::optional<Reason> damage;     // why FILE.arv is no seal of FILE
    bool sealed() const { return present && !damage; }
};

ReportSeal report_seal(const std::optional<std::string>& report) {
    ReportSeal r;
    if (report) {
        r.file = *report;
    } else if (const char* env = std::getenv("AREVFILE"); env && *env) {
        r.file = env;
    }
    if (!r.file) return r;
    const std::string arv = *r.file + ".arv";
    std::error_code ec;
    r.present = fs::exists(arv, ec);
    if (!r.present) return r;
    try {
        if (auto why = seal_damage(arv)) {
            r.damage = Reason{"report-damaged", arv + " is damaged: " + *why + ": seal the report again"};
        } else if (const auto plain = read_file(*r.file); plain && unseal_to_string(arv) != *plain) {
            r.damage = Reason{"report-mismatch", arv + " does not unseal to " + *r.file +
                                                     " (cut, or the report changed since): seal the report again"};
        }
    } catch (const Failure& e) {
        r.damage = Reason{"report-damaged", arv + " cannot be read: " + e.what()};
    }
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
    else if (r.damage)
        out += *r.file + " damaged (" + *r.file + ".arv)";
    else
        out += *r.file + (r.sealed() ? " sealed (" + *r.file + ".arv)" : " not sealed (no " + *r.file + ".arv)");
    return out;
}

json codes_of(const std::vector<Reason>& reasons) {
    json codes = json::array();
    for (const auto& r : reasons) codes.push_back(r.code);
    return codes;
}

json texts_of(const std::vector<Reason>& reasons) {
    json texts = json::array();
    for (const auto& r : reasons) texts.push_back(r.text);
    return texts;
}

json row_json(const SuiteRow& row, const std::string& root, JsonStreams& streams) {
    json check = json::object();
    check["result"] = row.check ? json(row.check->result) : json(nullptr);
    check["messages"] = row.messages;
    json blocking = nullptr;
    for (const auto& r : row.reasons)
        if (r.blocks && blocking.is_null()) blocking = r.code;
    return json{{"suite", row.suite},
                {"snapshot",
                 {{"path", snapshot_path(root, row.suite)},
                  {"present", row.snapshot.present},
                  {"readable", row.snapshot.readable},
                  {"stamped", row.snapshot.stamped},
                  {"marker", row.snapshot.marker.empty() ? json(nullptr) : json(row.snapshot.marker)}}},
                {"journal", journal_json(row.journal, streams)},
                {"run_status", row.run_status ? json(*row.run_status) : json(nullptr)},
                {"check", check},
                {"taken_over", row.taken_over()},
                {"reason", blocking},
                {"reasons", codes_of(row.reasons)},
                {"warnings", texts_of(row.reasons)}};
}

}  // namespace

int show_kit_status(const std::string& root, const std::optional<std::string>& report, StatusForm form,
                    std::ostream& out) {
    require_kit_root(root);
    std::vector<SuiteRow> rows;
    for (const auto& s : kSuiteNames) rows.push_back(suite_row(root, s));
    const CommonSnapshot common = common_snapshot(root);
    const ReportSeal seal = report_seal(report);
    std::vector<Reason> kit;
    for (const auto& l : common_leftovers(root)) kit.push_back({"scratch-file", leftover_text(l), false});
    if (seal.damage) kit.push_back(*seal.damage);
    const auto taken = std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.taken_over(); });
    const bool unreadable = std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.cannot_read(); });
    const int status = unreadable ? kCannotRead : taken == static_cast<long>(rows.size()) ? 0 : kNotReady;

    if (form == StatusForm::porcelain) {
        for (const auto& r : rows) {
            std::string codes;
            for (const auto& reason : r.reasons)
                if (codes.find(reason.code) == std::string::npos) codes += (codes.empty() ? "" : ",") + reason.code;
            out << r.suite << '\t' << (r.taken_over() ? "yes" : "no") << '\t'
                << (r.check ? std::to_string(r.check->result) : "-") << '\t' << run_status_text(r) << '\t'
                << (codes.empty() ? "-" : codes) << "\n";
        }
        return status;
    }
    if (form == StatusForm::json) {
        JsonStreams streams;
        json suites = json::array();
        for (const auto& r : rows) suites.push_back(row_json(r, root, streams));
        json doc{{"root", root},
                 {"suites", suites},
                 {"common_snapshot",
                  {{"path", common.path},
                   {"present", common.present},
                   {"modified", common.present ? json(formatted_time(common.modified, true)) : json(nullptr)},
                   {"age_seconds", common.present ? json(common.age) : json(nullptr)}}},
                 {"report",
                  {{"file", seal.file ? json(*seal.file) : json(nullptr)},
                   {"sealed", seal.file ? json(seal.sealed()) : json(nullptr)},
                   {"damaged", seal.damage ? json(seal.damage->text) : json(nullptr)}}},
                 {"reasons", codes_of(kit)},
                 {"warnings", texts_of(kit)},
                 {"taken_over", taken == static_cast<long>(rows.size())},
                 {"suites_taken_over", taken},
                 {"exit_status", status}};
        streams.write(doc, out);
        return status;
    }

    const std::size_t width = output_width();
    std::vector<std::vector<std::string>> cells{{"SUITE", "SNAPSHOT", "JOURNAL", "RUN", "TAKE OVER", "CHECK"}};
    for (const auto& r : rows)
        cells.push_back({r.suite, snapshot_text(r.snapshot), journal_brief(r.journal), run_status_text(r),
                         r.taken_over() ? "yes" : "no", check_text(r)});
    write_table(out, cells, width);
    for (const auto& r : rows)
        for (const auto& reason : r.reasons) {
            out << r.suite << ": ";
            write_wrapped(out, reason.text, r.suite.size() + 2, width);
        }
    for (const auto& reason : kit) {
        out << "kit: ";
        write_wrapped(out, reason.text, 5, width);
    }
    write_wrapped(out, last_line(common, seal), 2, width);
    out << taken << " of " << rows.size() << " suites may be taken over\n";
    return status;
}

}  // namespace kithost
