#include "journal_report.hpp"

#include <algorithm>
#include <ostream>

#include "kit_paths.hpp"
#include "scoped.hpp"
#include "text_layout.hpp"

namespace kithost {

namespace {

// The column where the values of the text form begin.
constexpr std::size_t kValueColumn = 12;

std::string cases_text(long long n) { return std::to_string(n) + (n == 1 ? " test case" : " test cases"); }

std::string purposes_text(long long n) {
    return std::to_string(n) + (n == 1 ? " test purpose" : " test purposes");
}

// The results that occur: "PASS 7, FAIL 1" in the order of TET's codes, or
// by name ("FAIL 1, PASS 10").
std::string counts_text(const ResultCounts& counts, bool by_name) {
    std::vector<std::pair<std::string_view, long long>> named;
    for (std::size_t i = 0; i < kResultNames.size(); ++i)
        if (counts.n[i] > 0) named.emplace_back(kResultNames[i], counts.n[i]);
    if (by_name) std::sort(named.begin(), named.end());
    std::string out;
    for (const auto& [name, n] : named) out += (out.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(n);
    return out;
}

std::string totals_text(const ResultCounts& totals) {
    return totals.total() == 0 ? "no test purpose results" : counts_text(totals, true);
}

json text_or_null(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

std::string state_of(const JournalSummary& s) {
    if (s.finished()) return "finished";
    if (!s.aborted_at.empty()) return "aborted";
    return s.recent ? "in progress?" : "cut short";
}

std::string run_brief(const JournalSummary& s) {
    const std::string scenario = s.scenario.empty() ? "no scenario line" : s.scenario;
    return scenario + ", " + state_of(s) + (s.finished() && s.partial() ? ", partial" : "");
}

std::string names(const std::vector<std::string>& examples, long long count) {
    std::string out;
    for (const auto& e : examples) out += (out.empty() ? "" : ", ") + e;
    if (count > static_cast<long long>(examples.size()))
        out += " and " + std::to_string(count - static_cast<long long>(examples.size())) + " more";
    return out;
}

std::string first_names(const std::vector<std::string>& all) {
    const auto shown = static_cast<std::ptrdiff_t>(std::min<std::size_t>(all.size(), 5));
    return names({all.begin(), all.begin() + shown}, static_cast<long long>(all.size()));
}

void summary_reasons(const SuiteJournal& j, const JournalSummary& s, std::vector<Reason>& out) {
    if (j.other_suite())
        out.push_back({"other-suite", "the journal is another suite's: its command line runs " + s.suite_named +
                                          ", not " + j.suite + " (" + s.command_line + ")"});
    if (!s.aborted_at.empty())
        out.push_back({"aborted", "aborted: its results are not complete: run the suite again"});
    else if (!s.closed && s.recent)
        out.push_back({"in-progress", "in progress? it has no closing line yet and was written less than a minute "
                                      "ago: wait for the run to end"});
    if (s.aborted_at.empty() && !s.closed)
        out.push_back({"cut-short", "cut short: its results are not complete: run the suite again"});
    if (!s.after_end.empty())
        out.push_back({"after-end", "the journal goes on after its closing line (" + s.after_end +
                                        "): it was appended to, or a second run was written into it: run the suite again into a fresh "
                                        "results directory"});
    if (s.closed && s.incomplete_cases > 0)
        out.push_back({"case-incomplete", "incomplete: " + cases_text(s.incomplete_cases) +
                                              " with neither a result nor an end (" +
                                              names(s.incomplete_examples, s.incomplete_cases) +
                                              "): its results are not complete: run the suite again"});
    if (s.purposes_without_result > 0)
        out.push_back({"purpose-without-result",
                       purposes_text(s.purposes_without_result) + " without a result (" +
                           names(s.without_result_examples, s.purposes_without_result) +
                           "): its results are not complete: run the suite again"});
    if (s.closed && s.no_result_cases > 0)
        out.push_back({"case-no-result", cases_text(s.no_result_cases) + " that ended without a result (" +
                                             names(s.no_result_examples, s.no_result_cases) +
                                             "): its program did not report; the run finished",
                       false});
    if (s.scenario_line.empty())
        out.push_back({"no-scenario", "no line holds TEST_SCENARIO: the check finds no scenario"});
    else if (s.scenario != "all")
        out.push_back({"not-all", "not an \"all\" run: run the suite with the scenario all"});
    if (!s.selection.empty()) out.push_back({"partial", "partial: only part of the scenario was run: run the whole scenario (without -y, -n, -l, -r or -m)"});
    if (s.not_run && !s.not_run->empty())
        out.push_back({"cases-not-run", "not every test case ran: " + std::to_string(s.not_run->size()) + " of the " +
                                            cases_text(s.cases + static_cast<long long>(s.not_run->size())) +
                                            " that " + s.scenario_file + " lists for " + s.scenario +
                                            " never started (" + first_names(*s.not_run) + "): run the suite again"});
    if (s.scenario_file_state == ScenarioFile::missing)
        out.push_back({"scenario-file-missing", "scenario file not found: " + s.scenario_file +
                                                    ", so whether every test case ran is unknown"});
    if (s.scenario_file_state == ScenarioFile::denied)
        out.push_back({"permission-denied", "cannot read " + s.scenario_file +
                                                ": Permission denied, so whether every test case ran is unknown"});
    if (!s.scenario_file_recorded.empty())
        out.push_back({"scenario-file-moved", "the harness named " + s.scenario_file_recorded +
                                                  ", in the suite's folder where the kit was when it ran (" +
                                                  s.run_dir + "), which is gone: " + s.scenario_file +
                                                  " was read instead",
                       false});
    if (s.scenario_file_state == ScenarioFile::not_listed)
        out.push_back({"scenario-not-listed", s.scenario_file + " does not list the test cases of " + s.scenario +
                                                  " (no such scenario, or directives or includes), so whether every "
                                                  "test case ran is unknown"});
    if (s.failed_exits > 0)
        out.push_back({"case-exit-status",
                       cases_text(s.failed_exits) + " whose program ended with a status other than 0: " +
                           names(s.failed_exit_examples, s.failed_exits),
                       false});
}

}  // namespace

std::vector<Reason> journal_reasons(const SuiteJournal& j) {
    std::vector<Reason> out;
    if (j.denied) {
        out.push_back({"permission-denied", *j.denied});
    } else if (!j.present) {
        std::error_code ec;
        out.push_back({"journal-missing", std::string("no journal") +
                                              (fs::exists(j.path, ec) ? " (it is no regular file)" : "") +
                                              ": the check answers 3 (no results): run the suite"});
    } else if (!j.summary) {
        out.push_back({"journal-unreadable", reader_failure(j.suite_dir.parent_path().string(), j.path)});
    } else {
        summary_reasons(j, *j.summary, out);
    }
    const std::string results = j.suite_dir.string() + "/results/";
    for (const auto& l : j.later) out.push_back({"other-results", results + l.directory + " is not read by the check", false});
    if (j.run_again())
        out.push_back({"later-run", j.present ? "the suite was run again: the check would take over the earlier run "
                                                "of results/0001e"
                                              : "the suite was run into a later results directory only: the check "
                                                "reads results/0001e, which holds no journal"});
    return out;
}

std::string reason_codes(const std::vector<Reason>& reasons) {
    std::string out;
    for (const auto& r : reasons)
        if (out.find(r.code) == std::string::npos) out += (out.empty() ? "" : ",") + r.code;
    return out.empty() ? "-" : out;
}

std::string journal_brief(const SuiteJournal& j) {
    std::string out;
    if (j.denied) {
        out = "cannot be read";
    } else if (!j.present) {
        out = "no journal";
    } else if (!j.summary) {
        out = "unreadable journal";
    } else {
        const JournalSummary& s = *j.summary;
        out = run_brief(s) + ", ";
        if (s.not_run && !s.not_run->empty())
            out += std::to_string(s.cases) + " of " +
                   cases_text(s.cases + static_cast<long long>(s.not_run->size()));
        else
            out += cases_text(s.cases);
        out += ": " + totals_text(s.totals);
        if (s.purposes_without_result > 0) out += ", " + purposes_text(s.purposes_without_result) + " without a result";
        if (j.other_suite()) out += "; another suite's (" + s.suite_named + ")";
    }
    if (!j.later.empty()) {
        out += "; later, not read:";
        for (const auto& l : j.later) out += " " + l.directory;
    }
    return out;
}

json journal_json(const SuiteJournal& j, JsonStreams& streams) {
    const JournalSummary none;
    const JournalSummary& s = j.summary ? *j.summary : none;
    // Without a summary nothing of the run was seen: unknown, not none.
    const bool read = j.summary.has_value();
    auto seen = [read](json value) { return read ? std::move(value) : json(nullptr); };
    json totals = json::object();
    for (std::size_t i = 0; i < kResultNames.size(); ++i)
        totals[std::string(kResultNames[i])] = seen(s.totals.n[i]);
    json later = json::array();
    for (const auto& l : j.later)
        later.push_back({{"directory", l.directory},
                         {"journal", l.summary.has_value()},
                         {"scenario", l.summary ? text_or_null(l.summary->scenario) : json(nullptr)},
                         {"finished", l.summary && l.summary->finished()}});
    const auto reasons = journal_reasons(j);
    json codes = json::array(), warnings = json::array();
    for (const auto& r : reasons) {
        codes.push_back(r.code);
        warnings.push_back(r.text);
    }
    const SuiteJournal* journal = &j;
    // Far too many to build each as a value: written as read, purposes too.
    json cases = streams.array([journal](JsonWriter& out) {
        journal->each_case([&](const TestCaseRun& c) {
            out.begin_object();
            out.key("name");
            out.value(c.name);
            out.key("result");
            out.value(c.counts.verdict());
            out.key("purposes");
            out.begin_array();
            journal->each_purpose(c, [&](std::string_view result) { out.value(result); });
            out.end_array();
            out.key("ended");
            out.value(c.ended);
            out.key("without_result");
            out.value(c.without_result);
            out.key("exit_status");
            if (c.exit_status)
                out.value(static_cast<long long>(*c.exit_status));
            else
                out.null();
            out.end_object();
        });
    });
    return json{{"suite", j.suite},
                {"journal", j.path},
                {"present", j.denied ? json(nullptr) : json(j.present)},
                {"readable", j.denied ? json(nullptr) : json(read)},
                {"scenario", text_or_null(s.scenario)},
                {"scenario_line", text_or_null(s.scenario_line)},
                {"start", text_or_null(s.start)},
                {"end", text_or_null(s.end)},
                {"last_time", text_or_null(s.last_time)},
                {"command_line", text_or_null(s.command_line)},
                {"suite_named", text_or_null(s.suite_named)},
                {"selection", s.selection},
                {"scenario_file", text_or_null(s.scenario_file)},
                {"scenario_file_found", s.scenario_file_state == ScenarioFile::not_looked_for
                                            ? json(nullptr)
                                            : json(s.scenario_file_state != ScenarioFile::missing)},
                {"not_run", s.not_run ? json(*s.not_run) : json(nullptr)},
                {"aborted_at", text_or_null(s.aborted_at)},
                {"harness_messages", s.harness_messages},
                {"scenario_file_recorded", text_or_null(s.scenario_file_recorded)},
                {"closed", seen(s.closed)},
                {"in_progress", seen(!s.closed && s.recent)},
                {"finished", seen(s.finished())},
                {"after_end", text_or_null(s.after_end)},
                {"complete", seen(s.complete())},
                {"all_run", s.all_run() && !j.other_suite()},
                {"test_case_count", seen(s.cases)},
                {"purposes_without_result", seen(s.purposes_without_result)},
                {"test_cases", cases},
                {"totals", totals},
                {"later_results", later},
                {"reasons", codes},
                {"warnings", warnings},
                {"exit_status", j.status()}};
}

int show_journal(const std::string& root, const std::string& suite, bool as_json, std::ostream& sink) {
    require_library_paths(check_paths(root, suite));
    require_kit_root(root);
    const SuiteJournal j = summarise_suite_journal(root, suite);
    const auto reasons = journal_reasons(j);
    if (as_json) {
        JsonStreams streams;
        streams.write(journal_json(j, streams), sink);
        if (j.denied) throw Failure(kCannotRead, *j.denied);
        if (j.present && !j.summary) throw Failure(kNotReady, reasons.front().text);
        return j.status();
    }
    if (j.denied) throw Failure(kCannotRead, *j.denied);
    if (j.present && !j.summary)
        throw Failure(kNotReady, reader_failure(root, j.path));
    // One line a test case: written in blocks.
    BlockedOutput blocks(sink);
    std::ostream& out = blocks.stream();
    const std::size_t width = output_width();
    auto field = [&](std::string_view label, const std::string& value) {
        out << label << std::string(kValueColumn - std::min(kValueColumn, label.size()), ' ');
        write_wrapped(out, value, kValueColumn, width);
    };
    field("journal:", j.path);
    if (!j.summary) {
        out << reasons.front().text << "\n";
    } else {
        const JournalSummary& s = *j.summary;
        field("scenario:", s.scenario_line.empty() ? "none (no line holds TEST_SCENARIO)"
                                                   : s.scenario + " (" + s.scenario_line + ")");
        if (!s.command_line.empty()) field("command:", s.command_line);
        for (const auto& o : s.selection) field("partial:", o + " runs only part of the scenario");
        field("started:", s.start.empty() ? "unknown" : s.start);
        if (!s.aborted_at.empty()) field("aborted:", s.aborted_at + " (the harness's User Abort line)");
        for (const auto& m : s.harness_messages) field("harness:", m);
        if (s.harness_message_count > static_cast<long long>(s.harness_messages.size()))
            field("harness:", "and " + std::to_string(s.harness_message_count -
                                                     static_cast<long long>(s.harness_messages.size())) +
                                  " more messages");
        if (s.closed)
            field("ended:", (s.end.empty() ? "unknown" : s.end) + " (the harness's closing line)");
        else
            field("ended:", std::string(s.recent ? "not yet: in progress? (written less than a minute ago)"
                                                 : "never: the run was cut short") +
                                (s.last_time.empty() ? "" : " (its last time is " + s.last_time + ")"));
        out << cases_text(s.cases) << ":\n";
        const std::size_t name_width = std::min<std::size_t>(s.longest_name, width / 2);
        // Kept from one test case to the next, so that a line costs no allocation.
        std::string label, line;
        j.each_case([&](const TestCaseRun& c) {
            label.assign("  ").append(c.name).append(name_width - std::min(name_width, c.name.size()) + 2, ' ');
            line = c.counts.verdict();
            const bool mixed = c.counts.total() > 0 &&
                               std::count_if(c.counts.n.begin(), c.counts.n.end(), [](long long n) { return n > 0; }) > 1;
            if (mixed) line += " (" + counts_text(c.counts, false) + ")";
            if (c.without_result > 0) line += ", " + purposes_text(c.without_result) + " without a result";
            if (!c.ended) line += ", cut short";
            if (c.exit_status && *c.exit_status != 0) line += ", exit status " + std::to_string(*c.exit_status);
            out << label;
            write_wrapped(out, line, label.size(), width);
        });
        field("totals:", totals_text(s.totals) + " (test purposes)");
        if (s.not_run && !s.not_run->empty()) {
            field("not run:", std::to_string(s.not_run->size()) + " of the test cases " + s.scenario_file +
                                  " lists for " + s.scenario + ":");
            for (const auto& name : *s.not_run) out << "  " << name << "\n";
        }
    }
    for (const auto& l : j.later)
        field("later run:", l.directory + " (" +
                                (l.summary ? run_brief(*l.summary) : std::string("no readable journal")) +
                                "), not read by the check");
    if (j.status() == 0) field("verdict:", "a finished \"all\" run");
    // The first thing that stands in the way is the verdict; the rest follow.
    bool first = true;
    std::vector<std::string> said;
    for (const auto& r : reasons) {
        if (!j.summary || r.code == "other-results" || r.code == "later-run") continue;
        if (std::find(said.begin(), said.end(), r.text) != said.end()) continue;
        said.push_back(r.text);
        field(!r.blocks ? "note:" : first ? "verdict:" : "also:", r.text);
        first = first && !r.blocks;
    }
    return j.status();
}

}  // namespace kithost
