#include "kit_status.hpp"

#include <ostream>
#include <vector>

#include "journal_report.hpp"
#include "kit_reading.hpp"
#include "kit_rules.hpp"
#include "snapshot_diff.hpp"
#include "text_layout.hpp"

namespace kithost {

namespace {

std::string snapshot_text(const SuiteSeen& s) {
    if (!s.snapshot) return "not read";
    const SnapshotSeen& st = *s.snapshot;
    if (!st.present) return "missing";
    if (!st.readable) return "unreadable";
    if (st.stamped) return "stamped";
    if (st.marker.empty()) return "no stamp";
    if (st.marker == kSystemMarker) return "not stamped";
    return "stamp " + st.marker;
}

std::string check_text(const SuiteSeen& s) { return s.check ? std::to_string(s.check->result) : "-"; }

std::string run_status_text(const SuiteSeen& s, bool porcelain) {
    if (!s.run_status_read) return porcelain ? "-" : "not read";
    if (!s.run_status) return "-";
    return s.run_status->empty() ? "empty" : *s.run_status;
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

std::string last_line(const CommonSeen& c, const ReportSeen& r) {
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

json codes_of(const std::vector<Judged>& reasons) {
    json codes = json::array();
    for (const auto& j : reasons) codes.push_back(j.reason.code);
    return codes;
}

json texts_of(const std::vector<Judged>& reasons) {
    json texts = json::array();
    for (const auto& j : reasons) texts.push_back(j.reason.text);
    return texts;
}

// What was not read is unknown: null, not false.
json snapshot_json(const SuiteSeen& s, const std::string& root) {
    const std::string path = root + "/" + s.suite + "/hbainfo";
    if (!s.snapshot)
        return {{"path", path}, {"present", nullptr}, {"readable", nullptr}, {"stamped", nullptr}, {"marker", nullptr}};
    const SnapshotSeen& st = *s.snapshot;
    return {{"path", path},
            {"present", st.present},
            {"readable", st.readable},
            {"stamped", st.stamped},
            {"marker", st.marker.empty() ? json(nullptr) : json(st.marker)}};
}

json suite_json(const SuiteSeen& s, const SuiteVerdict& v, const std::string& root, JsonStreams& streams) {
    json check = json::object();
    check["result"] = s.check ? json(s.check->result) : json(nullptr);
    check["messages"] = s.messages;
    json blocking = nullptr;
    for (const auto& j : v.reasons)
        if (j.reason.blocks && blocking.is_null()) blocking = j.reason.code;
    const auto held = s.held_back();
    return json{{"suite", s.suite},
                {"snapshot", snapshot_json(s, root)},
                {"journal", journal_json(s.journal, streams)},
                {"run_status", s.run_status ? json(*s.run_status) : json(nullptr)},
                {"check", check},
                {"taken_over", v.taken_over},
                {"reason", blocking},
                {"reasons", codes_of(v.reasons)},
                {"warnings", texts_of(v.reasons)},
                {"not_read", held ? json(*held) : json(nullptr)}};
}

void print_porcelain(const KitSeen& kit, const KitVerdict& v, std::ostream& out) {
    for (std::size_t i = 0; i < kit.suites.size(); ++i) {
        const SuiteSeen& s = kit.suites[i];
        std::vector<Reason> reasons;
        for (const auto& j : v.suites[i].reasons) reasons.push_back(j.reason);
        out << s.suite << '\t' << (v.suites[i].taken_over ? "yes" : "no") << '\t' << check_text(s) << '\t'
            << run_status_text(s, true) << '\t' << reason_codes(reasons) << "\n";
    }
}

void print_json(const KitSeen& kit, const KitVerdict& v, std::ostream& out) {
    JsonStreams streams;
    json suites = json::array();
    for (std::size_t i = 0; i < kit.suites.size(); ++i)
        suites.push_back(suite_json(kit.suites[i], v.suites[i], kit.root, streams));
    const CommonSeen& common = kit.common;
    const ReportSeen& report = kit.report;
    json doc{{"root", kit.root},
             {"suites", suites},
             {"common_snapshot",
              {{"path", common.path},
               {"present", common.present},
               {"modified", common.present ? json(formatted_time(common.modified, true)) : json(nullptr)},
               {"age_seconds", common.present ? json(common.age) : json(nullptr)}}},
             {"report",
              {{"file", report.file ? json(*report.file) : json(nullptr)},
               {"sealed", report.file ? json(report.sealed()) : json(nullptr)},
               {"damaged", report.damage ? json(*report.damage + ": seal the report again") : json(nullptr)}}},
             {"reasons", codes_of(v.kit)},
             {"warnings", texts_of(v.kit)},
             {"taken_over", v.taken == static_cast<long>(kit.suites.size())},
             {"suites_taken_over", v.taken},
             {"exit_status", v.exit_status}};
    streams.write(doc, out);
}

void print_text(const KitSeen& kit, const KitVerdict& v, bool verbose, std::ostream& out) {
    const std::size_t width = output_width();
    std::vector<std::vector<std::string>> cells{{"SUITE", "SNAPSHOT", "JOURNAL", "RUN", "TAKE OVER", "CHECK"}};
    for (std::size_t i = 0; i < kit.suites.size(); ++i) {
        const SuiteSeen& s = kit.suites[i];
        cells.push_back({s.suite, snapshot_text(s), journal_brief(s.journal), run_status_text(s, false),
                         v.suites[i].taken_over ? "yes" : "no", check_text(s)});
    }
    write_table(out, cells, width);
    for (std::size_t i = 0; i < kit.suites.size(); ++i)
        for (const auto& j : v.suites[i].reasons) {
            if (!j.said && !verbose) continue;
            out << kit.suites[i].suite << ": ";
            write_wrapped(out, j.reason.text, kit.suites[i].suite.size() + 2, width);
        }
    for (const auto& j : v.kit) {
        out << "kit: ";
        write_wrapped(out, j.reason.text, 5, width);
    }
    write_wrapped(out, last_line(kit.common, kit.report), 2, width);
    out << v.taken << " of " << kit.suites.size() << " suites may be taken over\n";
}

}  // namespace

int show_kit_status(const std::string& root, const std::optional<std::string>& report, StatusForm form, bool verbose,
                    std::ostream& out) {
    const KitSeen kit = read_kit(root, report);
    const KitVerdict verdict = judge_kit(kit);
    if (form == StatusForm::porcelain)
        print_porcelain(kit, verdict, out);
    else if (form == StatusForm::json)
        print_json(kit, verdict, out);
    else
        print_text(kit, verdict, verbose, out);
    return verdict.exit_status;
}

}  // namespace kithost
