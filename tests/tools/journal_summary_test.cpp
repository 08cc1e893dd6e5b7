// kithost journal: the summary of the journal that the check reads, for
// every journal a real TET harness wrote, for runs cut short at the places a
// harness can stop, and beside the results directories of later runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cctype>
#include <set>
#include <sstream>

#include "kit_fixture.hpp"

namespace {

using namespace kit_test;
using nlohmann::json;
using test_files::slurp;
using test_files::spit;

const fs::path kJournals = TET_JOURNALS;

struct Case {
    std::string name, result;
    int purposes = 1;
};

struct SummaryCase {
    std::string file, suite, scenario, start, end;
    std::vector<Case> cases;
    std::map<std::string, int> totals;
    int status;
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.file; }

// The totals as JSON gives them: every TET result name, 0 where none.
json totals(const std::map<std::string, int>& counts) {
    json all = json::object();
    for (const char* name : {"PASS", "FAIL", "UNRESOLVED", "NOTINUSE", "UNSUPPORTED", "UNTESTED", "UNINITIATED",
                             "NORESULT", "OTHER"})
        all[name] = counts.contains(name) ? counts.at(name) : 0;
    return all;
}

// A journal last written long enough ago that its run cannot still be going on.
void written_long_ago(const fs::path& journal) {
    fs::last_write_time(journal, fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

// TET names a test case by its path below the suite: /ts/NAME/name.
std::string tc(std::string name) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return "/ts/" + name + "/" + lower;
}

std::vector<Case> tape_all(std::string erase) {
    return {{tc("TAPE_INQ_01"), "PASS"},        {tc("TAPE_RW_01"), "PASS"},
            {tc("TAPE_PASS_THRU_01"), "PASS"},  {tc("TAPE_PASS_THRU_04"), erase},
            {tc("TAPE_SFB_01"), "UNSUPPORTED"}, {tc("TAPE_SBB_01"), "UNSUPPORTED"},
            {tc("TAPE_REW_01"), "PASS"}};
}

std::vector<Case> manual(std::string hot) {
    return {{tc("MAN_HOT_01"), hot, 8}, {tc("MAN_CABLE_01"), "PASS"}, {tc("MAN_LED_01"), "PASS"},
            {tc("MAN_POWER_01"), "PASS"}};
}

// Read off the journals themselves: the TCC Start line's time and date, the
// scenario information line, every TC Start with the TP Result lines up to
// its TC End, and the closing TCC End line.
const std::vector<SummaryCase> kSummaries = {
    {"cdrom-all.journal", "cdrom", "all", "2026-12-23 16:04:15", "16:04:20",
     {{tc("CDROM_INQ_01"), "PASS"}, {tc("CDROM_READ_01"), "PASS"}, {tc("CDROM_READ_02"), "PASS"},
      {tc("CDROM_TOC_01"), "PASS"}, {tc("CDROM_EJECT_01"), "PASS"}},
     {{"PASS", 5}}, 0},
    {"cdrom-basic.journal", "cdrom", "basic", "2026-12-23 16:04:21", "16:04:23",
     {{tc("CDROM_INQ_01"), "PASS"}, {tc("CDROM_READ_01"), "PASS"}}, {{"PASS", 2}}, 1},
    {"tape-all-3unsup.journal", "tape", "all", "2026-12-23 16:05:29", "16:05:36", tape_all("UNSUPPORTED"),
     {{"PASS", 4}, {"UNSUPPORTED", 3}}, 0},
    {"tape-all-sfb-sbb.journal", "tape", "all", "2026-12-23 16:05:21", "16:05:28", tape_all("PASS"),
     {{"PASS", 5}, {"UNSUPPORTED", 2}}, 0},
    {"tape-basic.journal", "tape", "basic", "2026-12-23 16:05:52", "16:05:54",
     {{tc("TAPE_INQ_01"), "PASS"}, {tc("TAPE_RW_01"), "PASS"}}, {{"PASS", 2}}, 1},
    {"mtest-all-hot8.journal", "mtest", "all", "2026-12-23 16:07:18", "16:07:22", manual("PASS"),
     {{"PASS", 11}}, 0},
    {"mtest-all-hot7f.journal", "mtest", "all", "2026-12-23 16:07:22", "16:07:26", manual("FAIL"),
     {{"FAIL", 1}, {"PASS", 10}}, 0},
};

class JournalKit : public KitRoot {
protected:
    fs::path results(const std::string& suite, const std::string& dir = "0001e") {
        return root / suite / "results" / dir;
    }
    void place(const std::string& suite, std::string_view text, const std::string& dir = "0001e") {
        fs::create_directories(results(suite, dir));
        spit(results(suite, dir) / "journal", text);
    }
    json summary(const std::string& suite, int expected_status) {
        auto run = kh({"journal", r, suite, "--json"});
        EXPECT_EQ(run.status, expected_status) << run.err;
        EXPECT_EQ(run.err, "");
        return json::parse(run.out);
    }
};

class RealJournal : public JournalKit, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(RealJournal, SummaryAsTheJournalHasIt) {
    const SummaryCase& c = GetParam();
    place(c.suite, slurp(kJournals / c.file));
    json j = summary(c.suite, c.status);
    EXPECT_EQ(j["journal"], (results(c.suite) / "journal").string());
    EXPECT_EQ(j["present"], true);
    EXPECT_EQ(j["scenario"], c.scenario);
    EXPECT_TRUE(j["scenario_line"].get<std::string>().starts_with("TEST_SCENARIO " + c.scenario + ": "));
    EXPECT_EQ(j["start"], c.start);
    EXPECT_EQ(j["end"], c.end);
    EXPECT_EQ(j["last_time"], c.end);
    EXPECT_EQ(j["closed"], true);
    EXPECT_EQ(j["finished"], true);
    EXPECT_EQ(j["aborted_at"], nullptr);
    EXPECT_EQ(j["selection"], json::array());
    EXPECT_EQ(j["harness_messages"], json::array());
    EXPECT_EQ(j["command_line"], "/usr/tet/bin/tcc -e -s tet_scen -x tetexec.cfg " + c.suite + " " + c.scenario);
    EXPECT_EQ(j["all_run"], c.status == 0);
    ASSERT_EQ(j["test_cases"].size(), c.cases.size());
    for (std::size_t i = 0; i < c.cases.size(); ++i) {
        const json& t = j["test_cases"][i];
        EXPECT_EQ(t["name"], c.cases[i].name) << i;
        EXPECT_EQ(t["result"], c.cases[i].result) << i;
        EXPECT_EQ(t["purposes"].size(), static_cast<std::size_t>(c.cases[i].purposes)) << i;
        EXPECT_EQ(t["ended"], true) << i;
    }
    EXPECT_EQ(j["totals"], totals(c.totals));
    EXPECT_EQ(j["later_results"], json::array());
    // The example kit's scenario files list the same test cases.
    EXPECT_EQ(j["scenario_file"], (root / c.suite / "tet_scen").string());
    EXPECT_EQ(j["not_run"], json::array());
    EXPECT_EQ(j["exit_status"], c.status);

    auto text = kh({"journal", r, c.suite});
    EXPECT_EQ(text.status, c.status);
    EXPECT_NE(text.out.find("scenario:   " + c.scenario + " (TEST_SCENARIO " + c.scenario + ": "), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("ended:      " + c.end + " (the harness's closing line)\n"), std::string::npos);
    EXPECT_NE(text.out.find(c.status == 0 ? "verdict:    a finished \"all\" run\n"
                                          : "verdict:    not an \"all\" run: run the suite with the scenario all\n"),
              std::string::npos)
        << text.out;
}

INSTANTIATE_TEST_SUITE_P(Tet, RealJournal, ::testing::ValuesIn(kSummaries),
                         [](const auto& info) { return journal_test_name(info.param.file); });

TEST(RealJournals, EveryJournalHasItsSummary) {
    std::set<std::string> rows;
    for (const auto& c : kSummaries) rows.insert(c.file);
    EXPECT_EQ(journal_files(kJournals), rows);
}

TEST_F(JournalKit, MixedTestCaseShowsItsCountsInText) {
    place("mtest", slurp(kJournals / "mtest-all-hot7f.journal"));
    auto run = kh({"journal", r, "mtest"});
    EXPECT_NE(run.out.find(tc("MAN_HOT_01") + "      FAIL (PASS 7, FAIL 1)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("totals:     FAIL 1, PASS 10 (test purposes)\n"), std::string::npos) << run.out;
}

// The first `lines` lines of a journal: where a harness that is killed stops.
std::string first_lines(const std::string& text, int lines) {
    std::size_t at = 0;
    for (int i = 0; i < lines; ++i) at = text.find('\n', at) + 1;
    return text.substr(0, at);
}

struct CutCase {
    int lines;            // of tape-all-3unsup.journal
    std::size_t cases;    // test cases started
    bool last_ended;      // the last of them has its TC End
    std::string last_time;
};

TEST_F(JournalKit, RunCutShortIsNotFinishedThoughTheCheckPassesIt) {
    const std::string full = slurp(kJournals / "tape-all-3unsup.journal");
    ASSERT_EQ(kh({"capture", r}).status, 0);
    ASSERT_EQ(kh({"stamp", r, "tape"}).status, 0);
    for (const CutCase& c : std::vector<CutCase>{
             {11, 0, false, "16:05:29"},  // right after the scenario line
             {17, 1, false, "16:05:29"},  // inside the first test case, after its result
             {19, 1, true, "16:05:30"},   // after the first TC End
             {41, 4, false, "16:05:32"},  // inside TAPE_PASS_THRU_04, before its result
             {70, 7, true, "16:05:36"},   // everything but the closing TCC End line
         }) {
        place("tape", first_lines(full, c.lines));
        written_long_ago(results("tape") / "journal");
        EXPECT_EQ(kh({"check", r, "tape"}).status, 0) << c.lines;
        json j = summary("tape", 1);
        EXPECT_EQ(j["not_run"].size(), 7 - c.cases) << c.lines;
        EXPECT_EQ(j["scenario"], "all") << c.lines;
        EXPECT_EQ(j["finished"], false) << c.lines;
        EXPECT_EQ(j["all_run"], false) << c.lines;
        EXPECT_EQ(j["end"], nullptr) << c.lines;
        EXPECT_EQ(j["last_time"], c.last_time) << c.lines;
        ASSERT_EQ(j["test_cases"].size(), c.cases) << c.lines;
        if (c.cases > 0) {
            EXPECT_EQ(j["test_cases"].back()["ended"], c.last_ended) << c.lines;
        }
        auto text = kh({"journal", r, "tape"});
        EXPECT_EQ(text.status, 1);
        EXPECT_NE(text.out.find("ended:      never: the run was cut short (its last time is " + c.last_time + ")\n"),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("verdict:    cut short: its results are not complete: run the suite again\n"), std::string::npos);
    }
    // Cut inside TAPE_PASS_THRU_04: its purpose has no result yet.
    place("tape", first_lines(full, 41));
    json j = summary("tape", 1);
    EXPECT_EQ(j["test_cases"][3]["result"], "none");
    EXPECT_EQ(j["totals"], totals({{"PASS", 3}}));
}

// What the harness writes when the user interrupts it: a User Abort line,
// the end of the test case it stopped, and its closing line all the same.
TEST_F(JournalKit, UserAbortIsNotAFinishedRunThoughItHasTheClosingLine) {
    const std::string full = slurp(kJournals / "tape-all-3unsup.journal");
    place("tape", first_lines(full, 40) + "90|16:05:32|User Abort\n80|3 -1 16:05:33|TC End, scenario ref 5-0\n" +
                      "50||tcc: test case interrupted\n900|16:05:33|TCC End\n");
    EXPECT_EQ(kh({"check", r, "tape"}).status, 7);  // past the scenario gate: no snapshot here
    json j = summary("tape", 1);
    EXPECT_EQ(j["closed"], true);
    EXPECT_EQ(j["end"], "16:05:33");
    EXPECT_EQ(j["aborted_at"], "16:05:32");
    EXPECT_EQ(j["finished"], false);
    EXPECT_EQ(j["harness_messages"], json::array({"tcc: test case interrupted"}));
    ASSERT_EQ(j["test_cases"].size(), 4u);
    EXPECT_EQ(j["test_cases"][3]["ended"], true);
    EXPECT_EQ(j["test_cases"][3]["result"], "none");
    auto text = kh({"journal", r, "tape"});
    EXPECT_NE(text.out.find("aborted:    16:05:32 (the harness's User Abort line)\n"
                            "harness:    tcc: test case interrupted\n"
                            "ended:      16:05:33 (the harness's closing line)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("verdict:    aborted: its results are not complete: run the suite again\n"), std::string::npos);
}

// tcc's options that pick test cases out of the scenario make a run of "all"
// that is not one.
TEST_F(JournalKit, RunOfPartOfTheScenarioIsNotAnAllRun) {
    const std::string full = slurp(kJournals / "cdrom-all.journal");
    const std::string tcc = "tetexec.cfg cdrom all";
    for (const auto& [options, selection] : std::vector<std::pair<std::string, json>>{
             {"-y READ", {"-y READ"}},
             {"-n EJECT -l4", {"-n EJECT", "-l 4"}},
             {"-r 1,2 results/0001e/journal", {"-r 1,2"}},
             {"-p -t 300 -v KIT_DEVICE=/dev/null", json::array()},
         }) {
        std::string text = full;
        text.replace(text.find(tcc), tcc.size(), "tetexec.cfg " + options + " cdrom all");
        place("cdrom", text);
        json j = summary("cdrom", selection.empty() ? 0 : 1);
        EXPECT_EQ(j["selection"], selection) << options;
        EXPECT_EQ(j["finished"], true) << options;
        if (!selection.empty()) {
            auto out = kh({"journal", r, "cdrom"}, {{"COLUMNS", "300"}}).out;
            EXPECT_NE(out.find("verdict:    partial: only part of the scenario was run: run the whole scenario "
                               "(without -y, -n, -l, -r or -m)\n"),
                      std::string::npos)
                << out;
        }
    }
}

// A journal without one of the test cases that the suite's scenario file
// lists for the scenario; a scenario file that cannot tell says nothing.
TEST_F(JournalKit, TestCasesOfTheScenarioFileThatWereNotRun) {
    std::string text = slurp(kJournals / "tape-all-3unsup.journal");
    const std::size_t from = text.find("10|5 /ts/TAPE_SBB_01");
    const std::size_t to = text.find("10|6 ");
    ASSERT_NE(from, std::string::npos);
    text.erase(from, to - from);
    place("tape", text);
    json j = summary("tape", 1);
    EXPECT_EQ(j["finished"], true);
    EXPECT_EQ(j["not_run"], json::array({tc("TAPE_SBB_01")}));
    // Wide enough that no line of the text wraps.
    auto out = kh({"journal", r, "tape"}, {{"COLUMNS", "500"}}).out;
    EXPECT_NE(out.find("not run:    1 of the test cases " + r + "/tape/tet_scen lists for all:\n  " +
                       tc("TAPE_SBB_01") + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("verdict:    not every test case ran: 1 of the 7 test cases that " + r +
                       "/tape/tet_scen lists for all never started (" + tc("TAPE_SBB_01") + "): run the suite again\n"),
              std::string::npos)
        << out;

    struct Scen {
        std::string file;
        json not_run;
    };
    for (const Scen& c : std::vector<Scen>{
             // An invocable component list names the test case all the same.
             {"all\n\t\"TEST_SCENARIO all: x\"\n\t/ts/TAPE_INQ_01/tape_inq_01{1}\n"
              "\t/ts/TAPE_SBB_01/tape_sbb_01 /ts/TAPE_NEW_01/tape_new_01\nbasic\n\t/ts/X/x\n",
              {tc("TAPE_SBB_01"), "/ts/TAPE_NEW_01/tape_new_01"}},
             {"# only a comment\nall /ts/TAPE_INQ_01/tape_inq_01\n", json::array()},
             // A file that does not tell leaves completeness unknown: not ready.
             {"all\n\t:include:/other_scen\n", nullptr},
             {"basic\n\t/ts/TAPE_INQ_01/tape_inq_01\n", nullptr},
         }) {
        spit(root / "tape/tet_scen", c.file);
        json k = summary("tape", c.not_run.is_array() && c.not_run.empty() ? 0 : 1);
        EXPECT_EQ(k["not_run"], c.not_run) << c.file;
        if (c.not_run.is_null()) {
            EXPECT_EQ(k["reasons"], json::array({"scenario-not-listed"})) << c.file;
        }
    }
    fs::remove(root / "tape/tet_scen");
    json missing = summary("tape", 1);
    EXPECT_EQ(missing["scenario_file"], r + "/tape/tet_scen");
    EXPECT_EQ(missing["scenario_file_found"], false);
    EXPECT_EQ(missing["complete"], false);
    EXPECT_EQ(missing["reasons"], json::array({"scenario-file-missing"}));
}

TEST_F(JournalKit, LaterRunsAreListedBesideTheOneTheCheckReads) {
    const std::string full = slurp(kJournals / "tape-all-3unsup.journal");
    place("tape", first_lines(full, 30));
    place("tape", full, "0002e");
    fs::create_directories(results("tape", "0003e"));
    json j = summary("tape", 1);
    EXPECT_EQ(j["finished"], false);
    EXPECT_EQ(j["later_results"],
              json::parse(R"([{"directory": "0002e", "journal": true, "scenario": "all", "finished": true},
                              {"directory": "0003e", "journal": false, "scenario": null, "finished": false}])"));
    auto text = kh({"journal", r, "tape"});
    EXPECT_NE(text.out.find("later run:  0002e (all, finished), not read by the check\n"
                            "later run:  0003e (no readable journal), not read by the check\n"),
              std::string::npos)
        << text.out;

    // A finished "all" run in 0001e is one whatever came later.
    place("tape", full);
    EXPECT_EQ(summary("tape", 0)["later_results"].size(), 2u);
}

TEST_F(JournalKit, NoJournalIsStatus3EvenWithLaterRuns) {
    auto run = kh({"journal", r, "hd"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "journal:    " + (results("hd") / "journal").string() +
                           "\nno journal: the check answers 3 (no results): run the suite\n");
    place("hd", slurp(kJournals / "cdrom-all.journal"), "0002e");
    json j = summary("hd", 3);
    EXPECT_EQ(j["present"], false);
    EXPECT_EQ(j["scenario"], nullptr);
    EXPECT_EQ(j["test_cases"], json::array());
    EXPECT_EQ(j["later_results"][0]["directory"], "0002e");
}

TEST_F(JournalKit, ReadThroughTheKitsReader) {
    // The kit's reader unpacks a compressed journal; the summary sees text.
    leave_journal("hd", "basic");
    json j = summary("hd", 1);
    EXPECT_EQ(j["scenario"], "basic");
    EXPECT_EQ(j["finished"], true);

    spit(root / "common/bin/unc_read", "#!/bin/sh\nexit 1\n");
    auto run = kh({"journal", r, "hd"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kithost: the kit's journal reader " + r + "/common/bin/unc_read cannot read " +
                           (results("hd") / "journal").string() + "\n");
    // As JSON, the document all the same, and the reason beside it.
    auto doc = kh({"journal", r, "hd", "--json"});
    EXPECT_EQ(doc.status, 1);
    EXPECT_EQ(doc.err, run.err);
    json k = json::parse(doc.out);
    EXPECT_EQ(k["present"], true);
    EXPECT_EQ(k["readable"], false);
    EXPECT_EQ(k["scenario"], nullptr);
    EXPECT_EQ(k["exit_status"], 1);
}

// The check takes no journal that is not a regular file; nor does the
// summary, which would otherwise wait for ever on a FIFO or call a
// directory unreadable.
TEST_F(JournalKit, JournalThatIsNoRegularFileIsNoJournalAsForTheCheck) {
    for (const std::string kind : {"directory", "fifo"}) {
        const fs::path journal = results("cdrom") / "journal";
        const fs::path later = results("cdrom", "0002e") / "journal";
        fs::remove_all(results("cdrom"));
        fs::remove_all(results("cdrom", "0002e"));
        fs::create_directories(results("cdrom"));
        fs::create_directories(results("cdrom", "0002e"));
        for (const fs::path& p : {journal, later}) {
            if (kind == "directory")
                fs::create_directory(p);
            else
                ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        }
        EXPECT_EQ(kh({"check", r, "cdrom"}).status, 3) << kind;
        json j = summary("cdrom", 3);
        EXPECT_EQ(j["present"], false) << kind;
        EXPECT_EQ(j["later_results"][0]["journal"], false) << kind;
        auto text = kh({"journal", r, "cdrom"});
        EXPECT_EQ(text.status, 3) << kind;
        EXPECT_NE(text.out.find("no journal (it is no regular file): the check answers 3 (no results): run the suite\n"),
                  std::string::npos)
            << text.out;
        auto status = kh({"status", r});
        EXPECT_EQ(status.status, 1) << kind;
        EXPECT_NE(status.out.find("\ncdrom    missing   no journal; later, not read: 0002e"), std::string::npos)
            << status.out;
    }
}

// A scenario file that is no regular file tells nothing, and is not waited on.
TEST_F(JournalKit, ScenarioFileThatIsAFifoTellsNothing) {
    place("cdrom", slurp(kJournals / "cdrom-all.journal"));
    fs::remove(root / "cdrom/tet_scen");
    ASSERT_EQ(mkfifo((root / "cdrom/tet_scen").c_str(), 0600), 0);
    json j = summary("cdrom", 1);
    EXPECT_EQ(j["scenario_file_found"], false);
    EXPECT_EQ(j["not_run"], nullptr);
}

// Lines that end in CR LF, in the journal and in the scenario file, read as
// their lines.
TEST_F(JournalKit, CrLfLinesReadAsLines) {
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    std::string text = slurp(kJournals / "tape-all-3unsup.journal");
    const std::size_t from = text.find("10|5 /ts/TAPE_SBB_01");
    text.erase(from, text.find("10|6 ") - from);
    place("tape", crlf(text));
    spit(root / "tape/tet_scen", crlf(slurp(root / "tape/tet_scen")));
    json j = summary("tape", 1);
    EXPECT_EQ(j["scenario_line"], "TEST_SCENARIO all: every Tape test, for certification");
    EXPECT_EQ(j["end"], "16:05:36");
    EXPECT_EQ(j["finished"], true);
    EXPECT_EQ(j["test_cases"][0]["name"], tc("TAPE_INQ_01"));
    EXPECT_EQ(j["totals"], totals({{"PASS", 4}, {"UNSUPPORTED", 2}}));
    EXPECT_EQ(j["not_run"], json::array({tc("TAPE_SBB_01")}));
}

// A journal from an older system in Latin-1: the JSON stays one valid
// document, each byte that is no UTF-8 shown as U+FFFD.
TEST_F(JournalKit, BytesThatAreNoUtf8StayValidJson) {
    std::string text = slurp(kJournals / "tape-all-3unsup.journal");
    const std::string info = "every Tape test";
    text.replace(text.find(info), info.size(), "every Tape test \xe9t\xe9");
    place("tape", text);
    json j = summary("tape", 0);
    EXPECT_EQ(j["scenario_line"], "TEST_SCENARIO all: every Tape test \uFFFDt\uFFFD, for certification");
    auto status = kh({"status", r, "--json"});
    EXPECT_EQ(status.err, "");
    EXPECT_EQ(json::parse(status.out)["suites"][3]["journal"]["scenario_line"], j["scenario_line"]);
}

TEST_F(JournalKit, WithoutScenarioLineNoScenario) {
    std::string text = slurp(kJournals / "cdrom-all.journal");
    const std::size_t at = text.find("70||");
    text.erase(at, text.find('\n', at) + 1 - at);
    place("cdrom", text);
    json j = summary("cdrom", 1);
    EXPECT_EQ(j["scenario"], nullptr);
    EXPECT_EQ(j["finished"], true);
    EXPECT_NE(kh({"journal", r, "cdrom"}).out.find("scenario:   none (no line holds TEST_SCENARIO)\n"),
              std::string::npos);
}

TEST_F(JournalKit, JsonKeysAreStable) {
    place("cdrom", slurp(kJournals / "cdrom-basic.journal"));
    json j = summary("cdrom", 1);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"aborted_at", "after_end", "all_run", "closed", "command_line",
                                              "complete", "end", "exit_status", "finished", "harness_messages",
                                              "in_progress", "journal", "last_time", "later_results", "not_run",
                                              "present", "purposes_without_result", "readable", "reasons",
                                              "scenario", "scenario_file", "scenario_file_found",
                                              "scenario_file_recorded", "scenario_line", "selection", "start",
                                              "suite", "suite_named", "test_case_count", "test_cases", "totals",
                                              "warnings"}));
    std::vector<std::string> case_keys;
    for (const auto& [k, v] : j["test_cases"][0].items()) case_keys.push_back(k);
    EXPECT_EQ(case_keys,
              (std::vector<std::string>{"ended", "exit_status", "name", "purposes", "result", "without_result"}));
}

}  // namespace
