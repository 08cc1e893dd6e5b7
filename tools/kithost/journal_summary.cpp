#include "journal_summary.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ostream>
#include <sstream>

#include "run_program.hpp"
#include "scoped.hpp"

namespace kithost {

namespace {

// TET journal lines are "CODE|FIELDS|TEXT"; the line codes read here.
constexpr int kTccStart = 0;
constexpr int kTcStart = 10;
constexpr int kTccMessage = 50;
constexpr int kUserAbort = 90;
constexpr int kTpResult = 220;
constexpr int kTcEnd = 80;
constexpr int kTccEnd = 900;

constexpr std::string_view kScenarioWord = "TEST_SCENARIO";
constexpr std::string_view kFirstResults = "0001e";

// Gravest first; a result name not listed ranks after NORESULT.
constexpr std::array<std::string_view, 8> kByGravity = {"FAIL",        "UNRESOLVED", "UNINITIATED", "NORESULT",
                                                        "UNTESTED",    "UNSUPPORTED", "NOTINUSE",   "PASS"};

std::size_t gravity(std::string_view result) {
    auto it = std::find(kByGravity.begin(), kByGravity.end(), result);
    return it == kByGravity.end() ? 4 : static_cast<std::size_t>(it - kByGravity.begin());
}

struct JournalLine {
    int code = -1;  // -1: not a journal line
    std::vector<std::string> fields;
    std::string_view text;
};

// One text line without its line end, LF or CR LF: journals and scenario
// files copied from another system keep their CRs.
bool next_line(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (line.ends_with('\r')) line.pop_back();
    return true;
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

JournalLine split(std::string_view line) {
    JournalLine j;
    std::size_t bar1 = line.find('|');
    if (bar1 == 0 || bar1 == std::string_view::npos) return j;
    std::size_t bar2 = line.find('|', bar1 + 1);
    if (bar2 == std::string_view::npos) return j;
    std::string_view code = line.substr(0, bar1);
    if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }) || code.size() > 4)
        return j;
    j.code = std::stoi(std::string(code));
    j.fields = words(line.substr(bar1 + 1, bar2 - bar1 - 1));
    j.text = line.substr(bar2 + 1);
    return j;
}

bool is_time(std::string_view w) {
    return w.size() == 8 && w[2] == ':' && w[5] == ':' &&
           std::all_of(w.begin(), w.end(), [](unsigned char c) { return c == ':' || std::isdigit(c); });
}

// "16:05:52" and "20261223" as "2026-12-23 16:05:52".
std::string date_and_time(const std::string& time, const std::string& date) {
    if (date.size() != 8) return date.empty() ? time : time + " " + date;
    return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + " " + time;
}

// The options of tcc that take an argument, and those of them that run only
// part of the scenario.
constexpr std::string_view kOptionsWithArgument = "afgijlmnrstvxy";
constexpr std::string_view kSelecting = "lmnry";

// The options of the harness's command line that take an argument, with it
// (given in the same word or the next).
std::vector<std::pair<char, std::string>> tcc_options(const std::string& command_line) {
    std::vector<std::pair<char, std::string>> out;
    const std::vector<std::string> w = words(command_line);
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i].size() < 2 || w[i][0] != '-') continue;
        const char option = w[i][1];
        if (kOptionsWithArgument.find(option) == std::string_view::npos) continue;
        out.emplace_back(option, w[i].size() > 2 ? w[i].substr(2) : (i + 1 < w.size() ? w[++i] : ""));
    }
    return out;
}

std::vector<std::string> selection_of(const std::string& command_line) {
    std::vector<std::string> out;
    for (const auto& [option, argument] : tcc_options(command_line))
        if (kSelecting.find(option) != std::string_view::npos)
            out.push_back("-" + std::string(1, option) + " " + argument);
    return out;
}

// Only a regular file (after links) is read, as the check takes only such a
// journal: reading a FIFO would wait for ever, and a directory fails.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The test cases that a TET scenario file lists for `scenario`: its name at
// the start of a line, then elements separated by white space up to the next
// name. Scenario information strings are skipped and an invocable component
// list ("{1,3}") is taken off its test case; any other element (a directive,
// a reference to another scenario, an include) makes the list unknown.
std::optional<std::vector<std::string>> scenario_cases(const fs::path& file, const std::string& scenario) {
    if (!is_regular(file)) return std::nullopt;
    const auto text = read_file(file);
    if (!text) return std::nullopt;
    std::vector<std::string> cases;
    bool in = false, found = false;
    std::istringstream lines(*text);
    for (std::string line; next_line(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::string_view rest = line;
        if (!std::isspace(static_cast<unsigned char>(line[0]))) {
            const std::string name = words(line).front();
            in = name == scenario;
            found = found || in;
            rest = rest.substr(name.size());
        }
        if (!in) continue;
        for (std::size_t at = 0; at < rest.size();) {
            at = rest.find_first_not_of(" \t", at);
            if (at == std::string_view::npos) break;
            if (rest[at] == '"') {
                const std::size_t close = rest.find('"', at + 1);
                at = close == std::string_view::npos ? rest.size() : close + 1;
                continue;
            }
            std::size_t end = rest.find_first_of(" \t", at);
            if (end == std::string_view::npos) end = rest.size();
            std::string_view element = rest.substr(at, end - at);
            if (element.front() != '/') return std::nullopt;
            cases.emplace_back(element.substr(0, element.find('{')));
            at = end;
        }
    }
    if (!found) return std::nullopt;
    return cases;
}

// The scenario file that the TCC Start line's -s names (default tet_scen),
// in the suite's directory.
fs::path scenario_file_of(const fs::path& suite_dir, const std::string& command_line) {
    std::string name = "tet_scen";
    for (const auto& [option, argument] : tcc_options(command_line))
        if (option == 's') name = argument;
    return suite_dir / name;
}

void find_cases_not_run(const fs::path& suite_dir, JournalSummary& s) {
    if (s.scenario.empty()) return;
    const fs::path file = scenario_file_of(suite_dir, s.command_line);
    auto listed = scenario_cases(file, s.scenario);
    if (!listed) return;
    s.scenario_file = file.string();
    std::vector<std::string> missing;
    for (const auto& name : *listed)
        if (std::none_of(s.cases.begin(), s.cases.end(), [&](const auto& c) { return c.name == name; }))
            missing.push_back(name);
    s.not_run = std::move(missing);
}

std::string scenario_of(std::string_view line) {
    std::size_t at = line.find(kScenarioWord) + kScenarioWord.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = line.find_first_of(": \t\"", at);
    return std::string(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

// "PASS 7, FAIL 1" from (name, count) pairs.
template <class Counts>
std::string joined(const Counts& counts) {
    std::string out;
    for (const auto& [name, n] : counts) out += (out.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return out;
}

// The counts of each result, in the order the results first occur.
std::string counted(const std::vector<std::string>& results) {
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& r : results) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == r; });
        if (it == counts.end())
            counts.emplace_back(r, 1);
        else
            ++it->second;
    }
    return joined(counts);
}

std::string totals_text(const std::map<std::string, int>& totals) {
    return totals.empty() ? "no test purpose results" : joined(totals);
}

std::string cases_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " test case" : " test cases"); }

nlohmann::ordered_json text_or_null(const std::string& s) {
    return s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s);
}

std::string run_brief(const JournalSummary& s) {
    std::string scenario = s.scenario.empty() ? "no scenario line" : s.scenario;
    std::string state = s.finished() ? "finished" : s.aborted_at.empty() ? "cut short" : "aborted";
    return scenario + ", " + state + (s.finished() && s.partial() ? ", partial" : "");
}

// Why a readable journal is not a finished "all" run.
std::string verdict(const JournalSummary& s) {
    if (!s.aborted_at.empty()) return "aborted: its results are not complete";
    if (!s.closed) return "cut short: its results are not complete";
    if (s.partial()) return "partial: only part of the scenario was run";
    return "not an \"all\" run";
}

}  // namespace

std::string TestCaseRun::result() const {
    if (results.empty()) return "none";
    return *std::min_element(results.begin(), results.end(),
                             [](const auto& a, const auto& b) { return gravity(a) < gravity(b); });
}

JournalSummary summarise_journal(std::string_view text) {
    JournalSummary s;
    bool scenario_seen = false;
    std::istringstream in{std::string(text)};
    for (std::string line; next_line(in, line);) {
        // The check's own rule: the first line that holds the word anywhere.
        if (!scenario_seen && line.find(kScenarioWord) != std::string::npos) {
            scenario_seen = true;
            std::string_view quoted = std::string_view(line).substr(line.find('|', line.find('|') + 1) + 1);
            if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"')
                quoted = quoted.substr(1, quoted.size() - 2);
            s.scenario_line = quoted;
            s.scenario = scenario_of(line);
        }
        JournalLine j = split(line);
        for (const auto& w : j.fields)
            if (is_time(w)) s.last_time = w;
        switch (j.code) {
        case kTccStart: {
            if (j.fields.size() >= 3) s.start = date_and_time(j.fields[1], j.fields[2]);
            constexpr std::string_view kCommand = "Command line: ";
            if (std::size_t at = j.text.find(kCommand); at != std::string_view::npos) {
                s.command_line = j.text.substr(at + kCommand.size());
                s.selection = selection_of(s.command_line);
            }
            break;
        }
        case kTccMessage:
            s.harness_messages.emplace_back(j.text);
            break;
        case kUserAbort:
            s.aborted_at = j.fields.empty() ? std::string(j.text) : j.fields.back();
            break;
        case kTcStart:
            s.cases.push_back({j.fields.size() >= 2 ? j.fields[1] : "", {}, false});
            break;
        case kTpResult: {
            std::string result(j.text);
            ++s.totals[result];
            if (!s.cases.empty()) s.cases.back().results.push_back(result);
            break;
        }
        case kTcEnd:
            if (!s.cases.empty()) s.cases.back().ended = true;
            break;
        case kTccEnd:
            s.closed = true;
            if (!j.fields.empty()) s.end = j.fields[0];
            break;
        default:
            break;
        }
    }
    return s;
}

int SuiteJournal::status() const {
    if (!present) return 3;
    return summary && summary->all_run() ? 0 : 1;
}

bool SuiteJournal::run_again() const {
    // TET's name: the run's number, then its modes b, e and c; a directory
    // of any other name was not made by a run.
    return std::any_of(later.begin(), later.end(), [](const OtherRun& l) {
        const std::string& d = l.directory;
        const std::size_t mode = d.find_first_not_of("0123456789");
        return mode != 0 && mode != std::string::npos && d.find_first_not_of("bec", mode) == std::string::npos &&
               d.find('e', mode) != std::string::npos;
    });
}

std::string SuiteJournal::brief() const {
    std::string out;
    if (!present) {
        out = "no journal";
    } else if (!summary) {
        out = "unreadable journal";
    } else {
        out = run_brief(*summary) + ", ";
        if (summary->not_run && !summary->not_run->empty())
            out += std::to_string(summary->cases.size()) + " of " +
                   cases_text(summary->cases.size() + summary->not_run->size());
        else
            out += cases_text(summary->cases.size());
        out += ": " + totals_text(summary->totals);
    }
    if (!later.empty()) {
        out += "; later, not read:";
        for (const auto& l : later) out += " " + l.directory;
    }
    return out;
}

std::string journal_path(const std::string& root, const std::string& suite) {
    return root + "/" + suite + "/results/" + std::string(kFirstResults) + "/journal";
}

std::optional<std::string> read_journal(const std::string& root, const std::string& journal) {
    PrivateDir scratch("kithost-journal");
    const fs::path copy = scratch.path() / "journal";
    ScopedEnv tet("TET_SUITE_ROOT", root);
    if (run_program({root + "/common/bin/unc_read", journal, copy.string()}) != 0) return std::nullopt;
    return read_file(copy);
}

SuiteJournal summarise_suite_journal(const std::string& root, const std::string& suite) {
    SuiteJournal j{suite, journal_path(root, suite), false, std::nullopt, {}};
    std::error_code ec;
    j.present = is_regular(j.path);
    const fs::path suite_dir = fs::path(root) / suite;
    if (j.present)
        if (auto text = read_journal(root, j.path)) {
            j.summary = summarise_journal(*text);
            find_cases_not_run(suite_dir, *j.summary);
        }
    const fs::path results = fs::path(root) / suite / "results";
    std::vector<std::string> others;
    if (fs::is_directory(results, ec))
        for (const auto& e : fs::directory_iterator(results, ec))
            if (e.is_directory(ec) && e.path().filename() != kFirstResults) others.push_back(e.path().filename());
    std::sort(others.begin(), others.end());
    for (const auto& dir : others) {
        OtherRun run{dir, std::nullopt};
        const fs::path journal = results / dir / "journal";
        if (is_regular(journal))
            if (auto text = read_journal(root, journal.string())) {
                run.summary = summarise_journal(*text);
                find_cases_not_run(suite_dir, *run.summary);
            }
        j.later.push_back(std::move(run));
    }
    return j;
}

nlohmann::ordered_json journal_json(const SuiteJournal& j) {
    using json = nlohmann::ordered_json;
    const JournalSummary none;
    const JournalSummary& s = j.summary ? *j.summary : none;
    json cases = json::array();
    for (const auto& c : s.cases)
        cases.push_back({{"name", c.name}, {"result", c.result()}, {"purposes", c.results}, {"ended", c.ended}});
    json totals = json::object();
    for (const auto& [name, n] : s.totals) totals[name] = n;
    json later = json::array();
    for (const auto& l : j.later)
        later.push_back({{"directory", l.directory},
                         {"journal", l.summary.has_value()},
                         {"scenario", l.summary ? text_or_null(l.summary->scenario) : json(nullptr)},
                         {"finished", l.summary && l.summary->finished()}});
    return json{{"suite", j.suite},
                {"journal", j.path},
                {"present", j.present},
                {"readable", j.summary.has_value()},
                {"scenario", text_or_null(s.scenario)},
                {"scenario_line", text_or_null(s.scenario_line)},
                {"start", text_or_null(s.start)},
                {"end", text_or_null(s.end)},
                {"last_time", text_or_null(s.last_time)},
                {"command_line", text_or_null(s.command_line)},
                {"selection", s.selection},
                {"scenario_file", text_or_null(s.scenario_file)},
                {"not_run", s.not_run ? json(*s.not_run) : json(nullptr)},
                {"aborted_at", text_or_null(s.aborted_at)},
                {"harness_messages", s.harness_messages},
                {"closed", s.closed},
                {"finished", s.finished()},
                {"all_run", s.all_run()},
                {"test_cases", cases},
                {"totals", totals},
                {"later_results", later},
                {"exit_status", j.status()}};
}

std::string json_text(const nlohmann::ordered_json& doc) {
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int show_journal(const std::string& root, const std::string& suite, bool json, std::ostream& out) {
    const SuiteJournal j = summarise_suite_journal(root, suite);
    const bool unreadable = j.present && !j.summary;
    const std::string reader_failed =
        "the kit's journal reader " + root + "/common/bin/unc_read cannot read " + j.path;
    if (json) {
        out << json_text(journal_json(j)) << std::endl;
        if (unreadable) throw Failure(1, reader_failed);
        return j.status();
    }
    if (unreadable) throw Failure(1, reader_failed);
    out << "journal:    " << j.path << "\n";
    if (!j.summary) {
        std::error_code ec;
        out << "no journal" << (fs::exists(j.path, ec) ? " (it is no regular file)" : "")
            << ": the check answers 3 (no results)\n";
    } else {
        const JournalSummary& s = *j.summary;
        if (s.scenario_line.empty())
            out << "scenario:   none (no line holds TEST_SCENARIO)\n";
        else
            out << "scenario:   " << s.scenario << " (" << s.scenario_line << ")\n";
        if (!s.command_line.empty()) out << "command:    " << s.command_line << "\n";
        for (const auto& o : s.selection) out << "partial:    " << o << " runs only part of the scenario\n";
        out << "started:    " << (s.start.empty() ? "unknown" : s.start) << "\n";
        if (!s.aborted_at.empty()) out << "aborted:    " << s.aborted_at << " (the harness's User Abort line)\n";
        for (const auto& m : s.harness_messages) out << "harness:    " << m << "\n";
        if (s.closed)
            out << "ended:      " << (s.end.empty() ? "unknown" : s.end) << " (the harness's closing line)\n";
        else
            out << "ended:      never: the run was cut short"
                << (s.last_time.empty() ? "" : " (its last time is " + s.last_time + ")") << "\n";
        out << cases_text(s.cases.size()) << ":\n";
        std::size_t width = 0;
        for (const auto& c : s.cases) width = std::max(width, c.name.size());
        for (const auto& c : s.cases) {
            out << "  " << c.name << std::string(width - c.name.size() + 2, ' ') << c.result();
            const bool mixed = std::any_of(c.results.begin(), c.results.end(),
                                           [&](const auto& r) { return r != c.results.front(); });
            if (mixed) out << " (" << counted(c.results) << ")";
            if (!c.ended) out << ", cut short";
            out << "\n";
        }
        out << "totals:     " << totals_text(s.totals) << " (test purposes)\n";
        if (s.not_run && !s.not_run->empty()) {
            out << "not run:    " << s.not_run->size() << " of the test cases " << s.scenario_file << " lists for "
                << s.scenario << ":\n";
            for (const auto& name : *s.not_run) out << "  " << name << "\n";
        }
    }
    for (const auto& l : j.later)
        out << "later run:  " << l.directory << " ("
            << (l.summary ? run_brief(*l.summary) : std::string("no readable journal"))
            << "), not read by the check\n";
    switch (j.status()) {
    case 0:
        out << "verdict:    a finished \"all\" run\n";
        break;
    case 1:
        out << "verdict:    " << verdict(*j.summary) << "\n";
        break;
    default:
        break;
    }
    return j.status();
}

}  // namespace kithost
