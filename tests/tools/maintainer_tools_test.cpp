// kithost diff, doctor and status --machine on damaged kits; seal from a
// device or a pipe; journal --json on a test case of many purposes; a kit
// without its journal reader.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "kit_fixture.hpp"

namespace {

using namespace kit_test;
using test_files::slurp;
using test_files::spit;

// Every file below `dir` with its content and time of change.
std::string every_file(const fs::path& dir) {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        all += e.path().string() + " " + std::to_string(e.last_write_time().time_since_epoch().count()) + "\n";
        if (e.is_regular_file()) all += slurp(e.path());
    }
    return all;
}

class KithostMaintainer : public KitRoot {
protected:
    // The common snapshot with one report line changed and one driver
    // line added, and cdrom stamped from the snapshot before.
    void change_common_snapshot() {
        ASSERT_EQ(kh({"capture", r}).status, 0);
        ASSERT_EQ(kh({"stamp", r, "cdrom"}).status, 0);
        std::string text = unsealed("common/hbainfo");
        const std::size_t line = text.find("\n") + 1;
        text.replace(line, text.find('\n', line) - line, "Node name: changed");
        text += "4242 17 /etc/conf/pack.d/added/Driver.o\n";
        test_files::seal_text(root / "common/hbainfo", text);
    }

    // A finished cdrom "all" run of the test cases named, each with its
    // number of purposes; purpose N has the result code N % `codes`.
    void write_cdrom_journal(const std::vector<std::pair<std::string, int>>& cases, int codes) {
        std::string journal =
            "0|3.3-lite 16:04:15 20261223|User: root (0) TCC Start, Command line: tcc -e cdrom all\n"
            "70||\"TEST_SCENARIO all\"\n";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string n = std::to_string(i);
            journal += "10|" + n + " " + cases[i].first + " 16:04:15|TC Start\n";
            for (int tp = 1; tp <= cases[i].second; ++tp)
                journal += "220|" + n + " " + std::to_string(tp) + " " + std::to_string(tp % codes) + " 16:04:15|x\n";
            journal += "80|" + n + " 0 16:04:16|TC End\n";
        }
        journal += "900|16:04:17|TCC End\n";
        fs::create_directories(root / "cdrom/results/0001e");
        spit(root / "cdrom/results/0001e/journal", journal);
    }
};

TEST_F(KithostMaintainer, DiffShowsTheFirstDifferenceOfTheReportAndOfTheDriverLines) {
    change_common_snapshot();
    auto run = kh({"diff", r, "cdrom"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("in the configuration report"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  common | Node name: changed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Driver lines: first difference"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  cdrom  | (end of snapshot)\n  common | 4242 17 /etc/conf/pack.d/added/Driver.o\n"),
              std::string::npos)
        << run.out;
    // The driver line added behind the changed report is what the check reports.
    EXPECT_NE(run.out.find("The check reports a changed driver (message 9997, result 11)"), std::string::npos)
        << run.out;

    auto json = kh({"diff", "--json", r, "cdrom"});
    EXPECT_EQ(json.status, 1);
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["change"], "driver");
    EXPECT_EQ(doc["report"]["common_text"], "Node name: changed");
    EXPECT_EQ(doc["report"]["suite_line"], 2);
    EXPECT_TRUE(doc["drivers"]["suite_text"].is_null());
    EXPECT_EQ(doc["drivers"]["common_text"], "4242 17 /etc/conf/pack.d/added/Driver.o");
    EXPECT_EQ(doc["check"]["result"], 11);
    EXPECT_EQ(doc["check"]["message"], 9997);
    EXPECT_EQ(doc["exit_status"], 1);
}

TEST_F(KithostMaintainer, DiffKeepsWithinColumns) {
    change_common_snapshot();
    auto run = kh({"diff", r, "cdrom"}, {{"COLUMNS", "50"}});
    EXPECT_EQ(run.status, 1);
    std::istringstream lines(run.out);
    // A path is one word, which may stand longer on its own line.
    for (std::string line; std::getline(lines, line);) {
        if (line.find('/') == std::string::npos) {
            EXPECT_LE(line.size(), 50u) << line;
        }
    }
}

TEST_F(KithostMaintainer, DiffOfAMissingOrUnreadableSnapshotCannotTell) {
    ASSERT_EQ(kh({"capture", r}).status, 0);
    auto missing = kh({"diff", "--json", r, "tape"});
    EXPECT_EQ(missing.status, 4);
    const auto doc = nlohmann::json::parse(missing.out);
    EXPECT_EQ(doc["suite_snapshot"]["present"], false);
    EXPECT_TRUE(doc["equal"].is_null());
    EXPECT_EQ(doc["exit_status"], 4);
    spit(root / "tape/hbainfo", "");
    auto unreadable = kh({"diff", r, "tape"});
    EXPECT_EQ(unreadable.status, 4);
    EXPECT_NE(unreadable.err.find(r + "/tape/hbainfo is not a sealed file"), std::string::npos) << unreadable.err;
}

TEST_F(KithostMaintainer, SealsFromADeviceAndFromAPipe) {
    const std::string sealed = (scratch / "out.sealed").string();
    ASSERT_EQ(kh({"seal", "/dev/null", sealed}).status, 0);
    EXPECT_EQ(test_files::unseal_text(sealed), "");
    auto piped = proc::run({"sh", "-c", std::string(KITHOST) + " seal /dev/stdin " + sealed + " < /dev/stdin"}, {},
                           {}, "through a pipe\n");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(test_files::unseal_text(sealed), "through a pipe\n");
}

TEST_F(KithostMaintainer, AMissingJournalReaderIsOneLineNamingIt) {
    leave_journal("cdrom", "all");
    fs::remove(root / "common/bin/unc_read");
    auto run = kh({"journal", r, "cdrom"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kithost: the kit's journal reader " + r + "/common/bin/unc_read is missing, so " + r +
                           "/cdrom/results/0001e/journal cannot be read (copy unc_read from the kit into "
                           "common/bin)\n");
}

TEST_F(KithostMaintainer, JournalJsonListsEveryPurposeOfALongTestCase) {
    std::string journal =
        "0|3.3-lite 16:04:15 20261223|User: root (0) TCC Start, Command line: tcc -e cdrom all\n"
        "70||\"TEST_SCENARIO all\"\n"
        "10|0 /ts/LONG/long 16:04:15|TC Start\n";
    constexpr int kPurposes = 30000;
    for (int i = 1; i <= kPurposes; ++i)
        journal += "220|0 " + std::to_string(i) + " " + (i % 3 ? "0" : "1") + " 16:04:15|x\n";
    journal += "80|0 0 16:04:16|TC End\n10|1 /ts/SHORT/short 16:04:16|TC Start\n220|1 1 0 16:04:16|PASS\n"
               "80|1 0 16:04:16|TC End\n900|16:04:17|TCC End\n";
    fs::create_directories(root / "cdrom/results/0001e");
    spit(root / "cdrom/results/0001e/journal", journal);
    auto run = kh({"journal", "--json", r, "cdrom"});
    const auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["test_cases"].size(), 2u);
    const auto& longest = doc["test_cases"][0];
    ASSERT_EQ(longest["purposes"].size(), static_cast<std::size_t>(kPurposes));
    EXPECT_EQ(longest["purposes"][0], "PASS");
    EXPECT_EQ(longest["purposes"][2], "FAIL");
    EXPECT_EQ(longest["result"], "FAIL");
    EXPECT_EQ(longest["ended"], true);
    EXPECT_EQ(doc["test_cases"][1]["purposes"], nlohmann::json::array({"PASS"}));
    EXPECT_EQ(doc["totals"]["FAIL"], kPurposes / 3);
}

// Few purposes are kept with their test case, more are read again: both
// give every result in order, in the document's indented form.
TEST_F(KithostMaintainer, JournalJsonListsPurposesKeptOrReadAgainInOrder) {
    const std::vector<int> counts = {0, 1, 64, 65, 200};
    const std::vector<std::string> results = {"PASS", "FAIL", "UNRESOLVED"};
    std::vector<std::pair<std::string, int>> cases;
    for (std::size_t i = 0; i < counts.size(); ++i)
        cases.emplace_back("/ts/T" + std::to_string(i) + "/t" + std::to_string(i), counts[i]);
    write_cdrom_journal(cases, 3);
    auto run = kh({"journal", "--json", r, "cdrom"});
    const auto doc = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(run.out, doc.dump(2) + "\n");
    ASSERT_EQ(doc["test_cases"].size(), counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        auto expected = nlohmann::ordered_json::array();
        for (int tp = 1; tp <= counts[i]; ++tp) expected.push_back(results[static_cast<std::size_t>(tp % 3)]);
        EXPECT_EQ(doc["test_cases"][i]["purposes"], expected) << counts[i];
        EXPECT_EQ(doc["test_cases"][i]["exit_status"], 0) << counts[i];
    }
}

// A text of the journal that holds what the streamed arrays are marked with
// inside the document is written as the text it is.
TEST_F(KithostMaintainer, JournalJsonWritesTextsLikeItsArrayMarksAsText) {
    const std::vector<std::string> names = {"/ts/A/\x01stream:0", "/ts/B/\"\x01stream:1\"", "\x01stream:7",
                                            "/ts/C/\"\x01stream:x"};
    std::vector<std::pair<std::string, int>> cases;
    // The last test case's purposes are many, and streamed.
    for (std::size_t i = 0; i < names.size(); ++i) cases.emplace_back(names[i], i + 1 == names.size() ? 3000 : 1);
    write_cdrom_journal(cases, 1);
    auto run = kh({"journal", "--json", r, "cdrom"});
    const auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["test_cases"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(doc["test_cases"][i]["name"], names[i]) << i;
    EXPECT_EQ(doc["test_cases"][names.size() - 1]["purposes"].size(), 3000u);
}

TEST_F(KithostMaintainer, MachineStillMatchesAndNoFileOfTheKitChanges) {
    ASSERT_EQ(kh({"capture", r}).status, 0);
    const std::string before = every_file(root);
    auto same = kh({"status", r, "--machine"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("The machine still matches the common snapshot."), std::string::npos) << same.out;
    EXPECT_EQ(every_file(root), before);
    spit(root / "common/site.conf", slurp(root / "common/site.conf") + "Tape library: DLT 4000\n");
    const std::string changed = every_file(root);
    auto differs = kh({"status", r, "--machine"});
    EXPECT_EQ(differs.status, 1);
    EXPECT_NE(differs.out.find("  machine | Tape library: DLT 4000\n"), std::string::npos) << differs.out;
    EXPECT_NE(differs.out.find("Driver lines: the same in both."), std::string::npos) << differs.out;
    EXPECT_NE(differs.out.find("no longer matches"), std::string::npos) << differs.out;
    EXPECT_EQ(every_file(root), changed);
}

TEST_F(KithostMaintainer, MachineWithoutACommonSnapshotCannotTell) {
    auto run = kh({"status", r, "--machine"});
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("no common snapshot"), std::string::npos) << run.err;
}

using KithostMaintainerDisplay = KithostMaintainer;

struct DoctorCase {
    std::string name, code;
    std::function<void(const fs::path& root, proc::Env& env)> damage;
};

TEST_F(KithostMaintainer, DoctorNamesEachConditionWithItsRemedy) {
    ASSERT_EQ(kh({"capture", r}).status, 0);
    const proc::Env quiet{{"DISPLAY", std::nullopt}};
    const std::string before = every_file(root);
    auto healthy = kh({"doctor", r}, quiet);
    EXPECT_EQ(healthy.status, 0) << healthy.out;
    EXPECT_NE(healthy.out.find("pick-list's font is not known"), std::string::npos)
        << healthy.out;
    EXPECT_EQ(every_file(root), before);

    std::vector<DoctorCase> cases{
        {"reader not executable", "reader-missing",
         [](const fs::path& k, proc::Env&) { fs::permissions(k / "common/bin/unc_read", fs::perms::owner_read); }},
        {"no sysconf", "sysconf-missing", [](const fs::path& k, proc::Env&) { fs::remove(k / "common/bin/sysconf"); }},
        {"no cksum", "cksum-missing", [](const fs::path&, proc::Env& env) { env.push_back({"PATH", "/nonexistent"}); }},
        {"TMPDIR gone", "tmpdir-full",
         [](const fs::path&, proc::Env& env) { env.push_back({"TMPDIR", "/nonexistent/tmp"}); }},
    };
    if (geteuid() != 0)
        cases.push_back({"suite folder read-only", "folder-read-only", [](const fs::path& k, proc::Env&) {
                             fs::permissions(k / "hd", fs::perms::owner_read | fs::perms::owner_exec);
                         }});
    for (const auto& c : cases) {
        test_files::ScratchDir d;
        const fs::path copy = d / "kit";
        fs::copy(root, copy, fs::copy_options::recursive);
        proc::Env env = quiet;
        c.damage(copy, env);
        auto run = kh({"doctor", copy.string()}, env);
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
        EXPECT_NE(run.out.find(c.code + ": "), std::string::npos) << c.name << "\n" << run.out;
        EXPECT_NE(run.out.find("remedy: "), std::string::npos) << c.name;
        fs::permissions(copy / "hd", fs::perms::owner_all);
    }
}

TEST_F(KithostMaintainer, DoctorSaysARootNearThePathLimit) {
    test_files::ScratchDir d;
    fs::path deep = d.path();
    while (deep.string().size() < 90) deep /= "deeper";
    fs::create_directories(deep);
    fs::copy(kKitSource, deep / "kit", fs::copy_options::recursive);
    auto run = kh({"doctor", (deep / "kit").string()}, {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("path-too-long: the suite root is "), std::string::npos) << run.out;
}

TEST_F(KithostMaintainerDisplay, DoctorLooksForTheListsFontOnTheDisplay) {
    proc::Xvfb x;
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(kh({"capture", r}).status, 0);
    auto run = kh({"doctor", r}, x.env());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("has the pick-list's font"), std::string::npos) << run.out;
}

}  // namespace
