// What a suite's TET run really was, read from the journal that the
// configuration check reads. The check only looks for the scenario line,
// which the harness writes before the first test case, so a run cut short
// passes it; and a second run goes to another results directory that the
// check never reads. The journal is read as a stream of lines: the summary
// holds counts, so its size does not grow with the journal's.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_io.hpp"

namespace kithost {

class RunningProgram;

// TET's result codes 0 to 7 by name; every other code counts as OTHER.
inline constexpr std::array<std::string_view, 9> kResultNames = {
    "PASS", "FAIL", "UNRESOLVED", "NOTINUSE", "UNSUPPORTED", "UNTESTED", "UNINITIATED", "NORESULT", "OTHER"};

struct ResultCounts {
    std::array<long long, kResultNames.size()> n{};
    void add(std::size_t result) { ++n[result]; }
    long long total() const;
    // PASS when every one passed, else the gravest; "none" without any.
    std::string verdict() const;
};

struct TestCaseRun {
    std::string name;  // as its TC Start line names it
    ResultCounts counts;
    // Its lines' bytes in the text read, from its TC Start line to the line
    // that closed it: its purposes are read again from there, so that what
    // is held of a test case does not grow with them.
    std::uint64_t begin = 0, end = 0;
    bool ended = false;                 // its TC End line was written
    std::optional<int> exit_status;     // from its TC End line
    long long without_result = 0;       // test purposes started that have no result
    // Its purposes' results in order, each a digit (the index in
    // kResultNames), while there are few: those need not be read again.
    // None once there were more.
    std::optional<std::string> results = std::string();
    // No result and no end: the harness never finished it.
    bool incomplete() const { return !ended && counts.total() == 0; }
    // Ended without any result: its program did not run (missing, say).
    bool no_result() const { return ended && counts.total() == 0; }
};

// The scenario file that tells which test cases the scenario holds.
enum class ScenarioFile { not_looked_for, missing, denied, not_listed, listed };

struct JournalSummary {
    std::string scenario;       // the word after TEST_SCENARIO in the first such line
    std::string scenario_line;  // that line's text; empty when there is none
    std::string start;          // "YYYY-MM-DD HH:MM:SS" from the TCC Start line
    std::string end;            // the TCC End line's time; empty when there is none
    std::string last_time;      // the last time any line carries
    std::string command_line;   // the harness's, from the TCC Start line
    std::string suite_named;    // the test suite that command line names
    // The harness's options that run only part of the scenario (-y, -n, -l,
    // -r, -m), each with its argument.
    std::vector<std::string> selection;
    std::string aborted_at;                     // the time of a User Abort line
    std::vector<std::string> harness_messages;  // its first TCC Message lines
    long long harness_message_count = 0;
    bool closed = false;  // the harness wrote its closing TCC End line
    long long cases = 0;
    std::size_t longest_name = 0;  // of the test cases' names
    ResultCounts totals;  // test purposes per result
    // Test cases without a result or an end, and those whose program ended
    // with a status other than 0: how many, and the first few.
    long long incomplete_cases = 0;
    std::vector<std::string> incomplete_examples;
    long long failed_exits = 0;
    std::vector<std::string> failed_exit_examples;  // "NAME (status N)"
    // Test cases that ended without any result, and test purposes started
    // without a result ("NAME (test purpose N)").
    long long no_result_cases = 0;
    std::vector<std::string> no_result_examples;
    long long purposes_without_result = 0;
    std::vector<std::string> without_result_examples;
    // The first journal line after the closing line, with its number: the
    // journal was appended to, or a second run written into it.
    std::string after_end;
    ScenarioFile scenario_file_state = ScenarioFile::not_looked_for;
    std::string scenario_file;  // the file looked for
    // The path the harness's -s named, where it lay in the suite's folder at
    // the kit's earlier place and is gone, so that the suite's own file was
    // read instead; empty otherwise.
    std::string scenario_file_recorded;
    std::string run_dir;  // the suite's folder when it ran, from the configuration line
    // The test cases that the scenario file lists for the scenario and the
    // journal never started; none when the file does not tell.
    std::optional<std::vector<std::string>> not_run;
    bool recent = false;  // the journal was written in the last minute

    bool partial() const { return !selection.empty() || (not_run && !not_run->empty()); }
    // The harness writes its closing line on every way out, after a user
    // abort too (which it notes first).
    bool finished() const { return closed && aborted_at.empty(); }
    // Every test case the scenario lists was started, and each test purpose
    // has a result.
    bool complete() const {
        return not_run && !partial() && incomplete_cases == 0 && purposes_without_result == 0;
    }
    bool all_run() const { return finished() && after_end.empty() && scenario == "all" && complete(); }
};

// Reads journal lines one at a time, each as read with its line end taken
// off. `suite_dir` is where the scenario file is looked for; `on_case`
// (when given) receives each test case once its lines are read.
class JournalScanner {
public:
    JournalScanner(std::filesystem::path suite_dir, std::function<void(const TestCaseRun&)> on_case = {});
    void line(std::string_view line);
    // Forgets every line read, to read the journal again from its start.
    void restart();
    // What receives each test case from now on.
    void on_case(std::function<void(const TestCaseRun&)> f);
    JournalSummary finish();

private:
    void close_case();
    void close_purpose();
    void look_up_scenario();
    std::filesystem::path suite_dir_;
    std::function<void(const TestCaseRun&)> on_case_;
    JournalSummary s_;
    std::optional<TestCaseRun> current_;
    std::optional<std::string> open_purpose_;  // started, no result yet
    long long line_number_ = 0;
    bool scenario_seen_ = false;
    std::uint64_t offset_ = 0, next_offset_ = 0;  // of the line being read, and of the next
    std::array<char, 8> last_time_{};             // HH:MM:SS, kept apart as it changes on most lines
    std::vector<std::string> listed_;
    std::vector<bool> started_;
};

// Summarises journal text (for a journal that is already in memory).
JournalSummary summarise_journal(std::string_view text, const std::filesystem::path& suite_dir = {});

// The plain text of a journal as the kit's reader ROOT/common/bin/unc_read
// writes it, in a private directory that lives as long as the object.
class JournalCopy {
public:
    // none when the reader fails. With `scanner`, the copy is read into it
    // as the reader writes it (and read again should that not be the copy).
    static std::shared_ptr<JournalCopy> make(const std::string& root, const std::string& journal,
                                             JournalScanner* scanner = nullptr);
    // Takes `dir` (a private directory) for the copy, and removes it.
    explicit JournalCopy(std::filesystem::path dir);
    ~JournalCopy();
    JournalCopy(const JournalCopy&) = delete;
    JournalCopy& operator=(const JournalCopy&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Reads the copy line by line into `scanner`; false when it cannot.
    bool scan(JournalScanner& scanner) const;
    // Hands the result name of each of the test case's purposes to `f`, in
    // order, read again from the copy.
    void each_purpose(const TestCaseRun& c, const std::function<void(std::string_view)>& f) const;
    // The test cases in journal order: from the list made as the copy was
    // read into make()'s scanner (once that has finished), else read again
    // from the copy.
    void each_case(const std::function<void(const TestCaseRun&)>& f) const;

private:
    // One record a test case in a file beside the copy, so that listing them
    // again reads no journal line twice.
    void list_case(const TestCaseRun& c);
    void restart_list();
    // Reads the file that the reader writes in the directory as it grows;
    // true when it proves to be the whole copy.
    bool follow(RunningProgram& reader, JournalScanner& scanner) const;
    std::filesystem::path dir_, path_;
    std::unique_ptr<std::ofstream> list_;
    // The copy, opened once for every test case's purposes, and the block
    // of it last read.
    mutable davo::Fd purposes_from_;
    mutable std::vector<char> window_;
    mutable std::uint64_t window_at_ = 0;
};

// Why the kit's reader ROOT/common/bin/unc_read gave no copy of `journal`,
// in one line: the reader missing or not runnable, or its failure.
std::string reader_failure(const std::string& root, const std::string& journal);

// The whole text of a journal through the kit's reader; none when it fails.
std::optional<std::string> read_journal(const std::string& root, const std::string& journal);

// A results directory beside 0001e.
struct OtherRun {
    std::string directory;
    bool empty = false;                     // it holds nothing
    std::optional<JournalSummary> summary;  // none: it holds no readable journal
};

struct SuiteJournal {
    std::string suite, path;  // path: ROOT/SUITE/results/0001e/journal
    bool present = false;     // the journal exists
    std::optional<std::string> denied;      // why it cannot be read (permission)
    std::optional<JournalSummary> summary;  // none: no journal, or the kit's reader failed on it
    std::shared_ptr<JournalCopy> copy;      // the plain copy the summary was read from
    std::vector<OtherRun> later;            // the other results directories, by name
    std::filesystem::path suite_dir;
    // A later directory of an execute run (TET's "e" in 0002e, 0003bec, ...):
    // the suite was run again after the run that the check reads.
    bool run_again() const;
    // The journal is another suite's: its command line names that suite.
    bool other_suite() const;
    // 0 a finished "all" run; 1 not ready; 3 no journal; 4 cannot be read.
    int status() const;
    // Reads the test cases again, in journal order.
    void each_case(const std::function<void(const TestCaseRun&)>& f) const;
    // The result names of a test case's purposes, as each_case gave it.
    void each_purpose(const TestCaseRun& c, const std::function<void(std::string_view)>& f) const;
};

// Where the check looks for a suite's journal.
std::string journal_path(const std::string& root, const std::string& suite);

// Reads and summarises the suite's journal and the other results
// directories.
SuiteJournal summarise_suite_journal(const std::string& root, const std::string& suite);

}  // namespace kithost
