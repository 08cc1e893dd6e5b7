#include "journal_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "followed_file.hpp"
#include "host/file_io.hpp"
#include "kit_paths.hpp"
#include "run_program.hpp"
#include "scoped.hpp"

namespace kithost {

namespace {

// TET journal lines are "CODE|FIELDS|TEXT"; the line codes read here.
constexpr int kTccStart = 0;
constexpr int kTcStart = 10;
constexpr int kConfigStart = 20;
constexpr int kTpStart = 200;
constexpr int kIcEnd = 410;
constexpr int kTccMessage = 50;
constexpr int kUserAbort = 90;
constexpr int kTpResult = 220;
constexpr int kTcEnd = 80;
constexpr int kTccEnd = 900;

constexpr std::string_view kScenarioWord = "TEST_SCENARIO";
constexpr std::string_view kFirstResults = "0001e";
// Beside the journal's copy: the list of its test cases.
constexpr std::string_view kCaseList = "cases";
// The most results of a test case kept with it.
constexpr std::size_t kResultsKept = 64;
// How many of a kind of line the summary keeps the text of; the rest are
// counted.
constexpr std::size_t kExamples = 5;
constexpr std::size_t kMessagesKept = 20;
// A journal without its closing line that was written this recently may
// still be being written.
constexpr long long kRecentSeconds = 60;

// Gravest first, as indices of kResultNames; OTHER ranks after NORESULT.
constexpr std::array<std::size_t, 9> kByGravity = {1, 2, 6, 7, 8, 5, 4, 3, 0};

constexpr std::size_t kOther = kResultNames.size() - 1;

// A result code as TET numbers it; any other is OTHER.
std::size_t result_index(std::string_view code) {
    if (code.size() == 1 && code[0] >= '0' && code[0] <= '7') return static_cast<std::size_t>(code[0] - '0');
    return kOther;
}

// Words separated by blanks, as views into the text; a journal line's
// fields are few, and a line is split without allocating or clearing.
template <std::size_t N>
class Words {
public:
    explicit Words(std::string_view s) {
        // Every line passes here: a byte above the space is no blank, and
        // most are.
        auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t'); };
        const char* at = s.data();
        const char* const end = at + s.size();
        while (n_ < N) {
            while (at != end && blank(*at)) ++at;
            if (at == end) return;
            const char* const word = at;
            while (at != end && !blank(*at)) ++at;
            w_[n_++] = {word, static_cast<std::size_t>(at - word)};
        }
    }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    std::string_view operator[](std::size_t i) const { return {w_[i].at, w_[i].size}; }
    std::string_view back() const { return (*this)[n_ - 1]; }

private:
    struct Word {
        const char* at;
        std::size_t size;
    };
    Word w_[N];
    std::size_t n_ = 0;
};

// A journal line's fields beyond these hold nothing that is read.
using Fields = Words<8>;

struct JournalLine {
    int code = -1;  // -1: not a journal line
    Fields fields;
    std::string_view text;
};

std::vector<std::string_view> words_of(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        at = s.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) return out;
        std::size_t end = s.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = s.size();
        out.push_back(s.substr(at, end - at));
        at = end;
    }
}

// Hands each line of a text, without its '\n', to `f` until `f` returns
// false; the text comes in blocks of at most `block` bytes from `read`
// (read(2)'s results); a last line without its '\n' comes last. False on
// a read error.
template <class Read, class F>
bool each_line(Read&& read, std::size_t block_size, F&& f) {
    std::vector<char> buf(block_size);
    std::string carry;
    for (;;) {
        const ssize_t n = read(buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        std::string_view block(buf.data(), static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = block.find('\n')) != std::string_view::npos; block.remove_prefix(nl + 1)) {
            bool go_on;
            if (carry.empty()) {
                go_on = f(block.substr(0, nl));
            } else {
                carry.append(block.substr(0, nl));
                go_on = f(std::string_view(carry));
                carry.clear();
            }
            if (!go_on) return true;
        }
        carry.append(block);
    }
    if (!carry.empty()) f(std::string_view(carry));
    return true;
}

constexpr std::size_t kBlock = 1 << 20;

// read(2) of an open file from where it stands.
auto reading(int fd) {
    return [fd](char* buf, std::size_t n) { return ::read(fd, buf, n); };
}


// The line's code: the digits before its first bar, up to four of them; -1
// when it has none.
int code_of(std::string_view line) {
    const std::size_t bar = line.find('|');
    if (bar == 0 || bar == std::string_view::npos || bar > 4) return -1;
    int code = 0;
    for (std::size_t i = 0; i < bar; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

JournalLine split(std::string_view line) {
    const int code = code_of(line);
    const std::size_t bar1 = line.find('|');
    const std::size_t bar2 = code < 0 ? std::string_view::npos : line.find('|', bar1 + 1);
    if (bar2 == std::string_view::npos) return {-1, Fields({}), {}};
    return {code, Fields(line.substr(bar1 + 1, bar2 - bar1 - 1)), line.substr(bar2 + 1)};
}

bool is_time(std::string_view w) {
    return w.size() == 8 && w[2] == ':' && w[5] == ':' &&
           std::all_of(w.begin(), w.end(), [](unsigned char c) { return c == ':' || std::isdigit(c); });
}

// "16:05:52" and "20261223" as "2026-12-23 16:05:52".
std::string date_and_time(std::string_view time, std::string_view date) {
    if (date.size() != 8) return std::string(date.empty() ? time : std::string(time) + " " + std::string(date));
    return std::string(date.substr(0, 4)) + "-" + std::string(date.substr(4, 2)) + "-" +
           std::string(date.substr(6, 2)) + " " + std::string(time);
}

// The options of tcc that take an argument, and those of them that run only
// part of the scenario.
constexpr std::string_view kOptionsWithArgument = "afgijlmnrstvxy";
constexpr std::string_view kSelecting = "lmnry";

struct TccCommand {
    std::vector<std::pair<char, std::string>> options;  // with their arguments
    std::vector<std::string> operands;                  // test suite, scenario
};

TccCommand parse_tcc(std::string_view command_line) {
    TccCommand c;
    const auto w = words_of(command_line);
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i].size() < 2 || w[i][0] != '-') {
            c.operands.emplace_back(w[i]);
            continue;
        }
        const char option = w[i][1];
        if (kOptionsWithArgument.find(option) == std::string_view::npos) continue;
        c.options.emplace_back(option, std::string(w[i].size() > 2 ? w[i].substr(2)
                                                                   : (i + 1 < w.size() ? w[++i] : "")));
    }
    return c;
}

// Only a regular file (after links) is read, as the check takes only such a
// journal: reading a FIFO would wait for ever, and a directory fails.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// One text line without its line end, LF or CR LF: journals and scenario
// files copied from another system keep their CRs.
bool next_line(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (line.ends_with('\r')) line.pop_back();
    return true;
}

// The test cases that a TET scenario file lists for `scenario`: its name at
// the start of a line, then elements separated by white space up to the next
// name. Scenario information strings are skipped and an invocable component
// list ("{1,3}") is taken off its test case; any other element (a directive,
// a reference to another scenario, an include) makes the list unknown.
std::optional<std::vector<std::string>> scenario_cases(const fs::path& file, const std::string& scenario) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::vector<std::string> cases;
    bool in_scenario = false, found = false;
    for (std::string line; next_line(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::string_view rest = line;
        if (!std::isspace(static_cast<unsigned char>(line[0]))) {
            const std::string name(words_of(line).front());
            in_scenario = name == scenario;
            found = found || in_scenario;
            rest = rest.substr(name.size());
        }
        if (!in_scenario) continue;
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
            const std::string_view element = rest.substr(at, end - at);
            if (element.front() != '/') return std::nullopt;
            cases.emplace_back(element.substr(0, element.find('{')));
            at = end;
        }
    }
    if (!found) return std::nullopt;
    return cases;
}

std::string scenario_of(std::string_view line) {
    std::size_t at = line.find(kScenarioWord) + kScenarioWord.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t end = line.find_first_of(": \t\"", at);
    return std::string(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

void keep_example(std::vector<std::string>& examples, std::string text) {
    if (examples.size() < kExamples) examples.push_back(std::move(text));
}

// The journal summarised, with its file's age for a run that may still be
// going on.
// The copy is read as the kit's reader writes it.
std::shared_ptr<JournalCopy> summarise(const std::string& root, const std::string& journal, const fs::path& suite_dir,
                                       std::optional<JournalSummary>& summary) {
    JournalScanner scanner(suite_dir);
    auto copy = JournalCopy::make(root, journal, &scanner);
    if (!copy) return nullptr;
    JournalSummary s = scanner.finish();
    if (const auto age = age_of(journal); age && !s.closed) s.recent = *age >= 0 && *age < kRecentSeconds;
    summary = std::move(s);
    return copy;
}

}  // namespace

long long ResultCounts::total() const {
    long long t = 0;
    for (auto c : n) t += c;
    return t;
}

std::string ResultCounts::verdict() const {
    if (total() == 0) return "none";
    for (std::size_t i : kByGravity)
        if (n[i] > 0) return std::string(kResultNames[i]);
    return "none";
}

JournalScanner::JournalScanner(fs::path suite_dir, std::function<void(const TestCaseRun&)> on_case)
    : suite_dir_(std::move(suite_dir)), on_case_(std::move(on_case)) {}

void JournalScanner::look_up_scenario() {
    if (s_.scenario_file_state != ScenarioFile::not_looked_for || s_.scenario.empty() || suite_dir_.empty())
        return;
    std::string name = "tet_scen";
    for (const auto& [option, argument] : parse_tcc(s_.command_line).options)
        if (option == 's') name = argument;
    fs::path file = suite_dir_ / name;
    // A kit moved since its run: the recorded file in the suite's folder at
    // the old place is the suite's own file here.
    if (const fs::path recorded = name; recorded.is_absolute() && !s_.run_dir.empty() && !is_regular(recorded)) {
        const fs::path rel = recorded.lexically_relative(s_.run_dir);
        if (!rel.empty() && *rel.begin() != ".." && is_regular(suite_dir_ / rel)) {
            file = suite_dir_ / rel;
            s_.scenario_file_recorded = name;
        }
    }
    s_.scenario_file = file.string();
    if (!is_regular(file)) {
        s_.scenario_file_state = ScenarioFile::missing;
        return;
    }
    if (access(file.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM)) {
        s_.scenario_file_state = ScenarioFile::denied;
        return;
    }
    auto listed = scenario_cases(file, s_.scenario);
    if (!listed) {
        s_.scenario_file_state = ScenarioFile::not_listed;
        return;
    }
    s_.scenario_file_state = ScenarioFile::listed;
    listed_ = std::move(*listed);
    started_.assign(listed_.size(), false);
}

void JournalScanner::close_purpose() {
    if (!open_purpose_) return;
    if (current_) {
        ++current_->without_result;
        ++s_.purposes_without_result;
        keep_example(s_.without_result_examples, current_->name + " (test purpose " + *open_purpose_ + ")");
    }
    open_purpose_.reset();
}

void JournalScanner::close_case() {
    close_purpose();
    if (!current_) return;
    const TestCaseRun& c = *current_;
    if (c.incomplete()) {
        ++s_.incomplete_cases;
        keep_example(s_.incomplete_examples, c.name);
    }
    if (c.no_result()) {
        ++s_.no_result_cases;
        keep_example(s_.no_result_examples, c.name);
    }
    if (c.exit_status && *c.exit_status != 0) {
        ++s_.failed_exits;
        keep_example(s_.failed_exit_examples, c.name + " (status " + std::to_string(*c.exit_status) + ")");
    }
    current_->end = offset_;
    if (on_case_) on_case_(c);
    current_.reset();
}

void JournalScanner::line(std::string_view line) {
    // A test case closed by this line ends where this line begins.
    offset_ = next_offset_;
    next_offset_ += line.size() + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The check's own rule: the first line that holds the word anywhere.
    if (!scenario_seen_ && line.find(kScenarioWord) != std::string_view::npos) {
        scenario_seen_ = true;
        const std::size_t bar = line.find('|');
        const std::size_t bar2 = bar == std::string_view::npos ? bar : line.find('|', bar + 1);
        std::string_view quoted = bar2 == std::string_view::npos ? line : line.substr(bar2 + 1);
        if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"')
            quoted = quoted.substr(1, quoted.size() - 2);
        s_.scenario_line = quoted;
        s_.scenario = scenario_of(line);
    }
    ++line_number_;
    const JournalLine j = split(line);
    if (s_.closed && j.code >= 0 && s_.after_end.empty())
        s_.after_end = "line " + std::to_string(line_number_) + ": " + std::string(line.substr(0, 80));
    for (std::size_t i = 0; i < j.fields.size(); ++i)
        if (is_time(j.fields[i])) std::copy_n(j.fields[i].data(), last_time_.size(), last_time_.begin());
    switch (j.code) {
    case kTccStart: {
        // A second run written after the end does not make the journal its.
        if (s_.closed) break;
        if (j.fields.size() >= 3) s_.start = date_and_time(j.fields[1], j.fields[2]);
        constexpr std::string_view kCommand = "Command line: ";
        if (const std::size_t at = j.text.find(kCommand); at != std::string_view::npos) {
            s_.command_line = j.text.substr(at + kCommand.size());
            const TccCommand tcc = parse_tcc(s_.command_line);
            s_.selection.clear();
            for (const auto& [option, argument] : tcc.options)
                if (kSelecting.find(option) != std::string_view::npos)
                    s_.selection.push_back("-" + std::string(1, option) + " " + argument);
            // tcc [options] [test_suite [scenario]]; the rerun and resume
            // options put an old journal before them.
            const auto& w = tcc.operands;
            if (!w.empty()) s_.suite_named = fs::path(w.size() >= 2 ? w[w.size() - 2] : w.back()).filename().string();
        }
        break;
    }
    case kConfigStart:
        // The configuration file's folder: the suite's folder where it ran.
        if (s_.run_dir.empty() && !j.fields.empty() && j.fields[0].starts_with('/'))
            s_.run_dir = fs::path(j.fields[0]).parent_path().string();
        break;
    case kTpStart:
        close_purpose();
        if (current_) open_purpose_ = j.fields.size() >= 2 ? std::string(j.fields[1]) : std::string("?");
        break;
    case kIcEnd:
        close_purpose();
        break;
    case kTccMessage:
        if (s_.harness_messages.size() < kMessagesKept) s_.harness_messages.emplace_back(j.text);
        ++s_.harness_message_count;
        break;
    case kUserAbort:
        s_.aborted_at = j.fields.empty() ? std::string(j.text) : std::string(j.fields.back());
        break;
    case kTcStart: {
        close_case();
        look_up_scenario();
        current_.emplace();
        current_->begin = offset_;
        if (j.fields.size() >= 2) current_->name = j.fields[1];
        ++s_.cases;
        s_.longest_name = std::max(s_.longest_name, current_->name.size());
        for (std::size_t i = 0; i < listed_.size(); ++i)
            if (listed_[i] == current_->name) started_[i] = true;
        break;
    }
    case kTpResult: {
        open_purpose_.reset();
        const std::size_t result = result_index(j.fields.size() >= 3 ? j.fields[2] : std::string_view());
        s_.totals.add(result);
        if (current_) {
            current_->counts.add(result);
            auto& kept = current_->results;
            if (kept && kept->size() < kResultsKept)
                kept->push_back(static_cast<char>('0' + result));
            else
                kept.reset();
        }
        break;
    }
    case kTcEnd:
        close_purpose();
        if (current_) {
            current_->ended = true;
            int status = 0;
            if (j.fields.size() >= 2) {
                const std::string_view w = j.fields[1];
                std::from_chars(w.data() + (w.starts_with('+') ? 1 : 0), w.data() + w.size(), status);
            }
            current_->exit_status = status;
        }
        break;
    case kTccEnd:
        close_case();
        s_.closed = true;
        if (!j.fields.empty()) s_.end = j.fields[0];
        break;
    default:
        break;
    }
}

void JournalScanner::restart() { *this = JournalScanner(suite_dir_, on_case_); }

void JournalScanner::on_case(std::function<void(const TestCaseRun&)> f) { on_case_ = std::move(f); }

JournalSummary JournalScanner::finish() {
    if (last_time_.front()) s_.last_time.assign(last_time_.data(), last_time_.size());
    offset_ = next_offset_;
    close_case();
    look_up_scenario();
    if (s_.scenario_file_state == ScenarioFile::listed) {
        std::vector<std::string> missing;
        for (std::size_t i = 0; i < listed_.size(); ++i)
            if (!started_[i]) missing.push_back(listed_[i]);
        s_.not_run = std::move(missing);
    }
    return std::move(s_);
}

JournalSummary summarise_journal(std::string_view text, const fs::path& suite_dir) {
    JournalScanner scanner(suite_dir);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        scanner.line(text.substr(at, nl - at));
        at = nl + 1;
    }
    return scanner.finish();
}

JournalCopy::JournalCopy(fs::path dir) : dir_(std::move(dir)), path_(dir_ / "journal") {}

JournalCopy::~JournalCopy() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::shared_ptr<JournalCopy> JournalCopy::make(const std::string& root, const std::string& journal,
                                               JournalScanner* scanner) {
    auto copy = std::make_shared<JournalCopy>(make_private_dir("kithost-journal"));
    ScopedEnv tet("TET_SUITE_ROOT", root);
    JournalCopy* listing = copy.get();
    if (scanner) {
        copy->restart_list();
        scanner->on_case([listing](const TestCaseRun& c) { listing->list_case(c); });
    }
    RunningProgram reader({root + "/common/bin/unc_read", journal, copy->path_.string()});
    const bool followed = scanner && copy->follow(reader, *scanner);
    if (reader.wait() != 0 || !is_regular(copy->path_)) return nullptr;
    if (scanner && !followed) {
        scanner->restart();
        copy->restart_list();
        if (!copy->scan(*scanner)) return nullptr;
    }
    return copy;
}

bool JournalCopy::follow(RunningProgram& reader, JournalScanner& scanner) const {
    FollowedFile copy(dir_, {std::string(kCaseList)}, [&reader] { return reader.ended().has_value(); });
    if (!copy.open()) return false;
    const bool read = each_line(
        [&copy](char* buf, std::size_t n) { return copy.read(buf, n); }, kBlock,
        [&](std::string_view line) {
            scanner.line(line);
            return true;
        });
    return read && reader.wait() == 0 && copy.is_whole(path_);
}

void JournalCopy::restart_list() {
    list_ = std::make_unique<std::ofstream>(dir_ / kCaseList, std::ios::binary | std::ios::trunc);
}

namespace {

// A test case in the list: its numbers as they are in memory, followed by
// its results and its name, so that listing it again parses nothing.
struct ListedCase {
    std::uint64_t begin = 0, end = 0;
    std::array<long long, kResultNames.size()> counts{};
    long long without_result = 0;
    std::int32_t exit_status = 0;
    std::uint32_t flags = 0;
    std::uint32_t results_size = 0, name_size = 0;
    static constexpr std::uint32_t ended = 1, has_exit_status = 2, has_results = 4;
};
// Written whole: no byte of it is padding.
static_assert(std::has_unique_object_representations_v<ListedCase>);

}  // namespace

void JournalCopy::list_case(const TestCaseRun& c) {
    if (!list_) return;
    ListedCase r;
    r.begin = c.begin;
    r.end = c.end;
    r.counts = c.counts.n;
    r.without_result = c.without_result;
    r.exit_status = c.exit_status.value_or(0);
    r.flags = (c.ended ? ListedCase::ended : 0) | (c.exit_status ? ListedCase::has_exit_status : 0) |
              (c.results ? ListedCase::has_results : 0);
    r.results_size = c.results ? static_cast<std::uint32_t>(c.results->size()) : 0;
    r.name_size = static_cast<std::uint32_t>(c.name.size());
    list_->write(reinterpret_cast<const char*>(&r), sizeof r);
    if (c.results) list_->write(c.results->data(), static_cast<std::streamsize>(c.results->size()));
    list_->write(c.name.data(), static_cast<std::streamsize>(c.name.size()));
}

void JournalCopy::each_case(const std::function<void(const TestCaseRun&)>& f) const {
    // The list is complete once the scanner that made it has finished.
    if (!list_ || !list_->flush()) {
        JournalScanner scanner({}, f);
        scan(scanner);
        scanner.finish();
        return;
    }
    std::ifstream in(dir_ / kCaseList, std::ios::binary);
    // One for every test case, so that its texts keep their room.
    TestCaseRun c;
    auto text = [&in](std::string& into, std::uint32_t size) {
        into.resize(size);
        return static_cast<bool>(in.read(into.data(), size));
    };
    for (ListedCase r; in.read(reinterpret_cast<char*>(&r), sizeof r);) {
        c.begin = r.begin;
        c.end = r.end;
        c.counts.n = r.counts;
        c.without_result = r.without_result;
        c.ended = r.flags & ListedCase::ended;
        c.exit_status.reset();
        if (r.flags & ListedCase::has_exit_status) c.exit_status = r.exit_status;
        if (!(r.flags & ListedCase::has_results))
            c.results.reset();
        else if (!text(c.results ? *c.results : c.results.emplace(), r.results_size))
            return;
        if (!text(c.name, r.name_size)) return;
        f(c);
    }
}

bool JournalCopy::scan(JournalScanner& scanner) const {
    const davo::Fd fd = davo::open_for_reading(path_.string());
    if (!fd) return false;
    return each_line(
        reading(fd.get()), kBlock,
        [&](std::string_view line) {
            scanner.line(line);
            return true;
        });
}

void JournalCopy::each_purpose(const TestCaseRun& c, const std::function<void(std::string_view)>& f) const {
    if (c.results) {
        for (const char result : *c.results) f(kResultNames[static_cast<std::size_t>(result - '0')]);
        return;
    }
    if (!purposes_from_) purposes_from_ = davo::open_for_reading(path_.string());
    if (!purposes_from_ || c.end <= c.begin) return;
    auto purpose = [&](std::string_view line) {
        if (code_of(line) != kTpResult) return true;
        const JournalLine j = split(line);
        f(kResultNames[result_index(j.fields.size() >= 3 ? j.fields[2] : std::string_view())]);
        return true;
    };
    // The test cases come in journal order: a block of the copy read once
    // serves the many short ones in it.
    const int fd = purposes_from_.get();
    const std::uint64_t size = c.end - c.begin;
    if (size <= kBlock) {
        if (c.begin < window_at_ || c.end > window_at_ + window_.size()) {
            window_.resize(kBlock);
            const ssize_t got = pread(fd, window_.data(), window_.size(), static_cast<off_t>(c.begin));
            window_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            window_at_ = c.begin;
            if (c.end > window_at_ + window_.size()) return;
        }
        std::string_view lines(window_.data() + (c.begin - window_at_), static_cast<std::size_t>(size));
        for (std::size_t nl; !lines.empty(); lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1)) {
            nl = lines.find('\n');
            purpose(lines.substr(0, nl));
        }
        return;
    }
    // Only the test case's own bytes are read.
    std::uint64_t at = c.begin;
    auto range = [&](char* buf, std::size_t n) -> ssize_t {
        const ssize_t got = pread(fd, buf, std::min<std::uint64_t>(n, c.end - at), static_cast<off_t>(at));
        if (got > 0) at += static_cast<std::uint64_t>(got);
        return got;
    };
    each_line(range, kBlock, purpose);
}

std::string reader_failure(const std::string& root, const std::string& journal) {
    const std::string reader = root + "/common/bin/unc_read";
    std::error_code ec;
    const auto st = fs::status(reader, ec);
    if (!fs::exists(st))
        return "the kit's journal reader " + reader + " is missing, so " + journal +
               " cannot be read (copy unc_read from the kit into common/bin)";
    if (!fs::is_regular_file(st) || access(reader.c_str(), X_OK) != 0)
        return "the kit's journal reader " + reader + " cannot be run, so " + journal +
               " cannot be read (make it an executable file)";
    return "the kit's journal reader " + reader + " cannot read " + journal;
}

std::optional<std::string> read_journal(const std::string& root, const std::string& journal) {
    const auto copy = JournalCopy::make(root, journal);
    if (!copy) return std::nullopt;
    return read_file(copy->path());
}

int SuiteJournal::status() const {
    if (denied || (summary && summary->scenario_file_state == ScenarioFile::denied)) return kCannotRead;
    if (!present) return 3;
    return summary && summary->all_run() && !other_suite() ? 0 : kNotReady;
}

bool SuiteJournal::run_again() const {
    // TET's name: the run's number, then its modes b, e and c; a directory
    // of any other name was not made by a run.
    return std::any_of(later.begin(), later.end(), [](const OtherRun& l) {
        const std::string& d = l.directory;
        if (l.empty) return false;
        const std::size_t mode = d.find_first_not_of("0123456789");
        return mode != 0 && mode != std::string::npos && d.find_first_not_of("bec", mode) == std::string::npos &&
               d.find('e', mode) != std::string::npos;
    });
}

bool SuiteJournal::other_suite() const {
    return summary && !summary->suite_named.empty() && summary->suite_named != suite;
}

void SuiteJournal::each_case(const std::function<void(const TestCaseRun&)>& f) const {
    if (copy) copy->each_case(f);
}

void SuiteJournal::each_purpose(const TestCaseRun& c, const std::function<void(std::string_view)>& f) const {
    if (copy) copy->each_purpose(c, f);
}

std::string journal_path(const std::string& root, const std::string& suite) {
    return root + "/" + suite + "/results/" + std::string(kFirstResults) + "/journal";
}

SuiteJournal summarise_suite_journal(const std::string& root, const std::string& suite) {
    SuiteJournal j;
    j.suite = suite;
    j.path = journal_path(root, suite);
    j.suite_dir = fs::path(root) / suite;
    j.denied = cannot_read(root, j.path);
    j.present = !j.denied && is_regular(j.path);
    if (j.present) {
        // The kit's reader runs from the kit's common/bin.
        j.denied = cannot_read(root, root + "/common/bin/unc_read", true);
        if (!j.denied) j.copy = summarise(root, j.path, j.suite_dir, j.summary);
    }
    const fs::path results = j.suite_dir / "results";
    if (!j.denied) j.denied = cannot_read(root, results.string());
    std::vector<std::string> others;
    std::error_code ec;
    if (!j.denied && fs::is_directory(results, ec))
        for (const auto& e : fs::directory_iterator(results, ec))
            if (e.is_directory(ec) && e.path().filename() != kFirstResults) others.push_back(e.path().filename());
    std::sort(others.begin(), others.end());
    for (const auto& dir : others) {
        OtherRun run{dir, fs::is_empty(results / dir, ec), std::nullopt};
        const fs::path journal = results / dir / "journal";
        if (is_regular(journal)) summarise(root, journal.string(), j.suite_dir, run.summary);
        j.later.push_back(std::move(run));
    }
    return j;
}

}  // namespace kithost
