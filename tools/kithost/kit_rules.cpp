#include "kit_rules.hpp"

#include <algorithm>
#include <functional>

#include "scoped.hpp"
#include "snapshot_diff.hpp"

namespace kithost {

namespace {

// Files written closer together than this were written by one copy, not by a
// capture, a stamping and a run one after the other.
constexpr double kCopySeconds = 2.0;

using Reasons = std::vector<Reason>;

constexpr std::string_view kTimesNotKept =
    "all its snapshots and journals were written within seconds of each other (a copy made with cp -r?), so "
    "whether a suite was stamped before its run cannot be read from them: copy the kit again from where it ran "
    "with cp -a, which keeps them";

double seconds(const struct timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string report_state(const ReportSeen& r) {
    if (r.damage) return "was sealed, but " + *r.damage;
    return "is sealed (" + *r.file + ".arv)";
}

bool journal_missing(const SuiteSeen& s) { return !s.journal.denied && !s.journal.present; }
bool snapshot_missing(const SuiteSeen& s) { return s.snapshot && !s.snapshot->present; }

// The report was sealed, and the sealing took every suite's snapshot.
bool sealed_away(const KitSeen& kit) {
    return kit.report.present && std::all_of(kit.suites.begin(), kit.suites.end(), snapshot_missing);
}

// The kit's snapshots and journals were all written within kCopySeconds: the
// times are a copy's, and say nothing of the order of stamp and run.
bool written_together(const KitSeen& kit) {
    std::vector<double> times;
    if (kit.common.present) times.push_back(static_cast<double>(kit.common.modified));
    for (const auto& s : kit.suites) {
        if (s.snapshot && s.snapshot->modified) times.push_back(seconds(*s.snapshot->modified));
        if (s.journal.present && s.journal_modified) times.push_back(seconds(*s.journal_modified));
    }
    if (times.size() < 3) return false;
    const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    return *hi - *lo < kCopySeconds;
}

// The suites' rules, in the order their reasons are given. Each says its
// code, its cause and next step, and whether it stands in the way.
using SuiteRule = std::function<void(const SuiteSeen&, const KitSeen&, Reasons&)>;

const std::vector<SuiteRule> kSuiteRules = {
    [](const SuiteSeen& s, const KitSeen&, Reasons& out) {
        if (s.too_long) out.push_back({"path-too-long", *s.too_long});
        if (s.denied) out.push_back({"permission-denied", *s.denied});
    },
    [](const SuiteSeen& s, const KitSeen&, Reasons& out) {
        for (auto& r : journal_reasons(s.journal)) out.push_back(std::move(r));
    },
    [](const SuiteSeen& s, const KitSeen& kit, Reasons& out) {
        if (!snapshot_missing(s)) return;
        const std::string& path = s.snapshot->path;
        if (sealed_away(kit))
            out.push_back({"snapshot-missing", "no suite snapshot " + path +
                                                   ": the report's sealing removes the "
                                                   "suites' snapshots, and the report " +
                                                   *kit.report.file + " " + report_state(kit.report) +
                                                   ": the kit's work is finished"});
        else
            out.push_back({"snapshot-missing", "no suite snapshot " + path +
                                                   ": stamp the suite (kithost stamp), then "
                                                   "run it" +
                                                   (s.journal.present ? " again" : "")});
    },
    [](const SuiteSeen& s, const KitSeen&, Reasons& out) {
        if (!s.snapshot || !s.snapshot->present) return;
        const SnapshotSeen& st = *s.snapshot;
        if (!st.readable) {
            out.push_back({"snapshot-unreadable", st.path + " cannot be unsealed: stamp the suite, then run it again"});
        } else if (st.marker.empty() || (!st.stamped && st.marker != kSystemMarker)) {
            // Stamped for another suite, or no snapshot at all: what the check
            // would compare is not this suite's.
            out.push_back(
                {"snapshot-foreign", st.path + " holds neither " + s.suite + "'s stamp " + suite_stamp(s.suite) +
                                         " nor the SYSTEM_ marker (" +
                                         (st.marker.empty() ? std::string("it holds none") : "it holds " + st.marker) +
                                         "): it is no snapshot of " + s.suite +
                                         ": stamp the suite (kithost stamp), then run "
                                         "it again"});
        } else if (!st.stamped) {
            out.push_back({"snapshot-unstamped",
                           st.path + " is not stamped for " + s.suite +
                               " (not stamped): the check compares it as "
                               "it is",
                           false});
        }
    },
    // The snapshot records the configuration the suite ran under: one made
    // after the run says nothing about it.
    [](const SuiteSeen& s, const KitSeen& kit, Reasons& out) {
        if (!s.snapshot || !s.snapshot->modified || !s.journal.present || !s.journal_modified) return;
        if (seconds(*s.snapshot->modified) <= seconds(*s.journal_modified)) return;
        const std::string& path = s.snapshot->path;
        if (written_together(kit))
            out.push_back(
                {"times-not-kept", path + " is newer than " + s.journal.path +
                                       ", but the kit's file times were not kept: " + std::string(kTimesNotKept)});
        else
            out.push_back({"stamp-after-run", path + " was stamped after the run of " + s.journal.path +
                                                  " was written: run the suite again"});
    },
    [](const SuiteSeen& s, const KitSeen& kit, Reasons& out) {
        if (!s.snapshot || !s.snapshot->readable || !kit.common.text) return;
        if (driver_lines_differ(s.snapshot->text, *kit.common.text, s.suite).value_or(false))
            out.push_back({"driver-changed", "the driver lines of " + s.snapshot->path + " and " + kit.common.path +
                                                 " differ: a driver changed since the suite was stamped (kithost "
                                                 "diff shows where): stamp the suite, then run it again"});
    },
    [](const SuiteSeen& s, const KitSeen&, Reasons& out) {
        for (const auto& l : s.leftovers) out.push_back({"scratch-file", leftover_text(l), false});
    },
    [](const SuiteSeen& s, const KitSeen&, Reasons& out) {
        if (!s.check || s.check->result == 0) return;
        std::string said = "the check answers " + std::to_string(s.check->result);
        for (const auto& m : s.messages) said += ": " + one_line(m);
        out.push_back({"check-failed", said});
    },
};

bool has(const SuiteVerdict& v, std::string_view code) {
    return std::any_of(v.reasons.begin(), v.reasons.end(), [&](const Judged& j) { return j.reason.code == code; });
}

// A cause that every suite shares, and the suites' codes that it says for
// them.
struct SharedCause {
    Reason reason;
    std::vector<std::string_view> covers;
};

std::optional<SharedCause> shared_run_cause(const KitSeen& kit) {
    const auto& suites = kit.suites;
    const auto all = [&](auto pred) { return std::all_of(suites.begin(), suites.end(), pred); };
    if (all([](const SuiteSeen& s) { return !s.held_back() && journal_missing(s) && !s.journal.run_again(); })) {
        const bool none_stamped = all(snapshot_missing);
        const bool some_unstamped = std::any_of(suites.begin(), suites.end(), snapshot_missing);
        const std::string next = !kit.common.present ? "capture (kithost capture), then stamp and run each suite"
                                 : none_stamped      ? "stamp and run each suite (kithost stamp, then its TET run)"
                                 : some_unstamped    ? "stamp the suites that are not stamped, then run each suite"
                                                     : "run each suite";
        return SharedCause{{"no-run-yet", "no suite has run yet: " + next, false},
                           {"journal-missing", "snapshot-missing", "check-failed"}};
    }
    if (all(snapshot_missing)) {
        if (sealed_away(kit))
            return SharedCause{{"report-sealed",
                                "the report " + *kit.report.file + " " + report_state(kit.report) +
                                    ", and its sealing removed the suites' snapshots: the kit's "
                                    "work is finished",
                                false},
                               {"snapshot-missing", "check-failed"}};
        return SharedCause{{"no-snapshots",
                            std::string("no suite has its snapshot: ") +
                                (kit.report.file ? ""
                                                 : "if the report was sealed (which removes "
                                                   "them), name it with --report FILE to see "
                                                   "its seal; else ") +
                                "stamp each suite, then run it again",
                            false},
                           {"snapshot-missing", "check-failed"}};
    }
    return std::nullopt;
}

// The reasons that say why the check gives `result`, each its own way.
std::vector<std::string_view> explaining(int result) {
    switch (result) {
        case 3:
            return {"journal-missing", "snapshot-missing"};
        case 4:
        case 5:
            return {"journal-unreadable"};
        case 6:
            return {"not-all", "no-scenario"};
        case 7:
        case 8:
            return {"snapshot-missing", "snapshot-unreadable"};
        case 11:
            return {"driver-changed"};
        default:
            return {};
    }
}

// The causes that every suite shares, or that are the kit's rather than any
// one suite's.
std::vector<SharedCause> shared_causes(const KitSeen& kit, const std::vector<SuiteVerdict>& suites) {
    std::vector<SharedCause> out;
    if (auto run = shared_run_cause(kit)) out.push_back(std::move(*run));
    if (std::any_of(suites.begin(), suites.end(), [](const SuiteVerdict& v) { return has(v, "times-not-kept"); }))
        out.push_back({{"times-not-kept", "the kit's file times were not kept: " + std::string(kTimesNotKept), false},
                       {"times-not-kept"}});
    return out;
}

// The text form says each suite's cause once: a reason that another one of
// the suite's says already is left to --verbose.
bool said_by_another(const SuiteVerdict& v, const SuiteSeen& s, const Reason& r) {
    if (r.code == "check-failed") {
        const auto codes = explaining(s.check ? s.check->result : 0);
        return std::any_of(codes.begin(), codes.end(), [&](std::string_view c) { return has(v, c); });
    }
    if (r.code == "journal-missing") return has(v, "snapshot-missing");
    if (r.code == "cut-short") return has(v, "in-progress");
    if (r.code == "cases-not-run" || r.code == "purpose-without-result")
        return has(v, "cut-short") || has(v, "aborted");
    return false;
}

}  // namespace

KitVerdict judge_kit(const KitSeen& kit) {
    KitVerdict v;
    for (const auto& s : kit.suites) {
        Reasons reasons;
        for (const auto& rule : kSuiteRules) rule(s, kit, reasons);
        SuiteVerdict sv;
        for (auto& r : reasons) sv.reasons.push_back({std::move(r)});
        sv.taken_over =
            s.check && s.check->result == 0 && s.journal.status() == 0 &&
            std::none_of(sv.reasons.begin(), sv.reasons.end(), [](const Judged& j) { return j.reason.blocks; });
        v.taken += sv.taken_over ? 1 : 0;
        v.suites.push_back(std::move(sv));
    }
    const auto shared = shared_causes(kit, v.suites);
    const auto covered = [&](const Reason& r) {
        return std::any_of(shared.begin(), shared.end(), [&](const SharedCause& c) {
            return std::find(c.covers.begin(), c.covers.end(), r.code) != c.covers.end();
        });
    };
    for (std::size_t i = 0; i < kit.suites.size(); ++i)
        for (auto& j : v.suites[i].reasons)
            j.said = !covered(j.reason) && !said_by_another(v.suites[i], kit.suites[i], j.reason);
    for (const auto& c : shared) v.kit.push_back({c.reason});
    for (const auto& l : kit.leftovers) v.kit.push_back({{"scratch-file", leftover_text(l), false}});
    if (kit.report.damage)
        v.kit.push_back({{kit.report.damage_code, *kit.report.damage + ": seal the report again", false}});

    const auto any_code = [&](std::string_view code) {
        return std::any_of(v.suites.begin(), v.suites.end(), [&](const SuiteVerdict& sv) { return has(sv, code); });
    };
    if (any_code("permission-denied"))
        v.exit_status = kCannotRead;
    else if (any_code("path-too-long"))
        v.exit_status = kUsage;
    else
        v.exit_status = v.taken == static_cast<long>(kit.suites.size()) ? 0 : kNotReady;
    return v;
}

}  // namespace kithost
