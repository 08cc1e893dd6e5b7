// What a suite's TET run really was: the journal that the configuration
// check reads, summarised from its own lines. The check only looks for the
// scenario line, which the harness writes before the first test case, so a
// run cut short passes it; and a second run goes to another results
// directory that the check never reads. Both are shown here.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kithost {

struct TestCaseRun {
    std::string name;                  // the test case as its TC Start line names it
    std::vector<std::string> results;  // each test purpose's result, in journal order
    bool ended = false;                // its TC End line was written
    // PASS when every purpose passed, else the gravest result; "none"
    // without a purpose result.
    std::string result() const;
};

struct JournalSummary {
    std::string scenario;       // the word after TEST_SCENARIO in the first such line
    std::string scenario_line;  // that line's text; empty when there is none
    std::string start;          // "YYYY-MM-DD HH:MM:SS" from the TCC Start line
    std::string end;            // the TCC End line's time; empty when there is none
    std::string last_time;      // the last time any line carries
    std::string command_line;   // the harness's, from the TCC Start line
    // The harness's options that run only part of the scenario (-y, -n, -l,
    // -r, -m), each with its argument.
    std::vector<std::string> selection;
    std::string aborted_at;                    // the time of a User Abort line
    std::vector<std::string> harness_messages;  // its TCC Message lines
    bool closed = false;                       // the harness wrote its closing TCC End line
    std::vector<TestCaseRun> cases;
    std::map<std::string, int> totals;  // test purposes per result
    // The test cases that the suite's scenario file lists for the scenario
    // and the journal never started; none when that file cannot tell.
    std::optional<std::vector<std::string>> not_run;
    std::string scenario_file;
    bool partial() const { return !selection.empty() || (not_run && !not_run->empty()); }
    // The harness writes its closing line on every way out, after a user
    // abort too (which it notes first).
    bool finished() const { return closed && aborted_at.empty(); }
    bool all_run() const { return finished() && scenario == "all" && !partial(); }
};

JournalSummary summarise_journal(std::string_view text);

// A results directory beside 0001e.
struct OtherRun {
    std::string directory;
    std::optional<JournalSummary> summary;  // none: it holds no readable journal
};

struct SuiteJournal {
    std::string suite, path;                // path: ROOT/SUITE/results/0001e/journal
    bool present = false;                   // the journal exists
    std::optional<JournalSummary> summary;  // none: no journal, or the kit's reader failed on it
    std::vector<OtherRun> later;            // the other results directories, by name
    // A later directory of an execute run (TET's "e" in 0002e, 0003bec, ...):
    // the suite was run again after the run that the check reads.
    bool run_again() const;
    // 0 a finished "all" run; 1 cut short, another scenario or unreadable;
    // 3 no journal.
    int status() const;
    // One line: scenario, finished or cut short, test cases and totals.
    std::string brief() const;
};

// Where the check looks for a suite's journal.
std::string journal_path(const std::string& root, const std::string& suite);

// The plain text of a journal as the kit's reader ROOT/common/bin/unc_read
// writes it, into a private directory; none when the reader fails.
std::optional<std::string> read_journal(const std::string& root, const std::string& journal);

// Reads and summarises the suite's journal and the other results
// directories.
SuiteJournal summarise_suite_journal(const std::string& root, const std::string& suite);

nlohmann::ordered_json journal_json(const SuiteJournal& j);

// The document as --json prints it, indented. Journals and paths from older
// systems may hold bytes that are no UTF-8 (Latin-1 text): each such byte
// becomes U+FFFD, so that the output stays one valid JSON document.
std::string json_text(const nlohmann::ordered_json& doc);

// kithost journal: the summary as text or JSON; the exit status.
int show_journal(const std::string& root, const std::string& suite, bool json, std::ostream& out);

}  // namespace kithost
