#include <gtest/gtest.h>

#include <cstring>

#include "fake_host.hpp"
#include "kit_fixture.hpp"
#include "snapshot/snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::listing;
using test_files::seal_text;
using test_files::spit;

// The common snapshot's text. The line SYSTEM_ divides the configuration report from the driver
// checksum lines and is the spot where a suite's snapshot carries its stamp.
const std::string kSnapshot = "CPU: i486\nSYSTEM_\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n";

class Check : public ::testing::Test {
protected:
    void SetUp() override {
        fake_host::reset();
        // TMPDIR already names this directory, but nothing creates it before this point.
        fs::create_directory(tmp);
    }

    // A suite that has run "all" and has its snapshot.
    void ran(const std::string& suite) {
        root.journal(suite, kit::kAllJournal);
        std::string stamped = kSnapshot;
        // The stamp is seven characters long like the word it replaces, so nothing after it moves:
        // for "hd" the line becomes "hd_____". The result differs from kSnapshot in the stamp
        // alone, which the comparison must treat as equal.
        stamped.replace(stamped.find("SYSTEM_"), 7, davo::snapshot::suite_stamp(suite));
        seal_text(root.suite_snapshot(suite), stamped);
    }

    std::string journal(const std::string& suite) const { return root.journal_path(suite).string(); }

    // The one message shown, with the parent the check was given.
    void expect_message(int number, const std::string& text) const {
        const auto& w = fake_host::record().warnings;
        // An ASSERT leaves only this helper, not the calling test, but that is enough to keep w[0]
        // from being read when nothing was recorded.
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].parent, kit::kParent);
        EXPECT_EQ(w[0].number, number);
        EXPECT_EQ(w[0].text, text);
    }

    // No temporary of the check is left behind, and none is made at the
    // names of the capture's and the stamping's plain files.
    void expect_no_temporaries(const std::string& suite) const {
        EXPECT_EQ(listing(tmp), "");
        EXPECT_FALSE(fs::exists(root / (suite + "/hbainfo.tmp")));
        EXPECT_FALSE(fs::exists(root / "common/hbainfo.tmp"));
    }

    // The one message shown is 9995 with a private copy's path.
    void expect_unopened_private_copy(const std::string& stem) const {
        const auto& w = fake_host::record().warnings;
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].parent, kit::kParent);
        EXPECT_EQ(w[0].number, 9995);
        // The part of the name after the dot is different for each copy, so only the directory and
        // the stem up to the dot can be compared.
        EXPECT_TRUE(w[0].text.starts_with((tmp / (stem + ".")).string())) << w[0].text;
    }

    // These three members must stay in this order: tmp is computed from root and tmpdir from tmp,
    // and members are initialised as declared.
    kit::KitRoot root;
    fs::path tmp = root.scratch() / "tmp";
    kit::EnvVar tmpdir{"TMPDIR", tmp.string()};
};

TEST_F(Check, NoJournalGivesThreeAndLeavesTheBufferAlone) {
    auto out = kit::check(root.path(), "hd");
    EXPECT_EQ(out.result, 3);
    // The caller's 128 bytes still hold their Z filling, so this gate must not write even a
    // terminator. From the next gate on, the buffer holds the journal path.
    EXPECT_EQ(out.buffer, std::string(128, 'Z'));
    expect_message(0, "There are no results for the Hard Disk tests.\n"
                      "Run the tests to create valid results.");
    EXPECT_TRUE(root.reader_calls().empty());
}

// Without a root, a suite or a buffer there is no journal to find: nothing
// is run or touched, and the buffer given stays as it was.
TEST_F(Check, MissingArgumentsGiveThree) {
    ran("tape");
    char buffer[128];
    std::memset(buffer, 'Z', sizeof buffer);
    struct {
        const char* root;
        const char* suite;
        char* buffer;
        const char* display;
    } cases[] = {{nullptr, "tape", buffer, "Tape"},
                 {root.path().c_str(), nullptr, buffer, ""},
                 {root.path().c_str(), "tape", nullptr, "Tape"}};
    for (const auto& c : cases) {
        fake_host::reset();
        EXPECT_EQ(sysfilechk(kit::kParent, c.root, c.suite, c.buffer), 3);
        expect_message(0, std::string("There are no results for the ") + c.display +
                              " tests.\nRun the tests to create valid results.");
    }
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(128, 'Z'));
    EXPECT_TRUE(root.reader_calls().empty());
    expect_no_temporaries("tape");
}

TEST_F(Check, MessagesUseTheDisplayName) {
    const std::pair<std::string, std::string> names[] = {
        {"cdrom", "CD-ROM"},        {"fdd", "Floppy Disk"},
        {"hd", "Hard Disk"},        {"mtest", "Manual"},
        {"pdiext", "PDI Extensions"}, {"precert", "Pre-Certification"},
        {"tape", "Tape"},           {"zip", "zip"},
        // Names the kit does not know, up to and beyond any room for the text.
        {std::string(437, 'z'), std::string(437, 'z')},
        {std::string(438, 'z'), std::string(438, 'z')},
        {std::string(5000, 'z'), std::string(5000, 'z')},
    };
    for (const auto& [suite, display] : names) {
        fake_host::reset();
        EXPECT_EQ(kit::check(root.path(), suite).result, 3);
        expect_message(0, "There are no results for the " + display +
                              " tests.\nRun the tests to create valid results.");
    }
}

TEST_F(Check, RemovesTheKitTemporaryOnEveryGate) {
    const fs::path kit_temp = "/tmp/._tmp";
    auto through = [&](const std::string& suite, int result) {
        // Each run removes the file, so it has to be made again before the next one. It lies at a
        // fixed path that TMPDIR does not affect.
        spit(kit_temp, "");
        EXPECT_EQ(kit::check(root.path(), suite).result, result) << suite;
        EXPECT_FALSE(fs::exists(kit_temp)) << suite;
    };
    through("hd", 3);
    root.journal("fdd", "TEST_SCENARIO quick\n");
    through("fdd", 6);
    root.journal("tape", kit::kAllJournal);
    through("tape", 7);
    ran("cdrom");
    seal_text(root.common_snapshot(), kSnapshot);
    through("cdrom", 0);
    // Must come last: a failing reader ends the run with 4 before scenario or snapshots count, so
    // even cdrom, complete a moment ago, no longer gets 0.
    root.reader_fails();
    through("cdrom", 4);
}

// The journal path has to fit 128 bytes with its terminator. For tape it is 27 characters longer
// than the root, so a root of 101 gives 128 characters and needs 129 bytes. Everything else is in
// place, so the length alone causes the 3.
TEST_F(Check, JournalPathTooLongCountsAsNoJournal) {
    ran("tape");
    seal_text(root.common_snapshot(), kSnapshot);
    std::string long_root = root.path();
    // Repeated slashes lengthen the path without changing the directory it names. The scratch root
    // must not already be longer than 101 characters, or the unsigned count wraps round and insert
    // throws.
    long_root.insert(long_root.rfind('/'), 101 - long_root.size(), '/');
    ASSERT_TRUE(fs::equivalent(long_root, root.path()));
    auto out = kit::check(long_root, "tape");
    EXPECT_EQ(out.result, 3);
    EXPECT_EQ(out.buffer, std::string(128, 'Z'));
    EXPECT_TRUE(root.reader_calls().empty());
    expect_message(0, "There are no results for the Tape tests.\n"
                      "Run the tests to create valid results.");
}

// The other side of the limit: 100 characters of root and 27 more make 127, which with the
// terminator fill the buffer exactly.
TEST_F(Check, JournalPathOfTheLongestRootFits) {
    ran("tape");
    seal_text(root.common_snapshot(), kSnapshot);
    std::string long_root = root.path();
    long_root.insert(long_root.rfind('/'), 100 - long_root.size(), '/');
    auto out = kit::check(long_root, "tape");
    EXPECT_EQ(out.buffer.size(), 127u);
    EXPECT_EQ(out.result, 0);
}

TEST_F(Check, ReaderFailureGivesFour) {
    root.journal("tape", kit::kAllJournal);
    root.reader_fails();
    auto out = kit::check(root.path(), "tape");
    EXPECT_EQ(out.result, 4);
    EXPECT_EQ(out.buffer, journal("tape"));
    expect_message(0, "Could not read the results file for the Tape tests.\n"
                      "Run the tests to create valid results.");
    auto calls = root.reader_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].journal, journal("tape"));
    // The copy is a fresh private file in the temporary directory.
    EXPECT_EQ(fs::path(calls[0].copy).parent_path(), tmp);
    // The copy is open to its owner alone.
    EXPECT_EQ(calls[0].mode, "600");
    expect_no_temporaries("tape");
}

TEST_F(Check, UnopenableJournalCopyGivesFive) {
    root.journal("mtest", kit::kAllJournal);
    // The reader itself succeeds here, so the run gets past gate 4 and fails only when the copy is
    // to be opened.
    root.reader_removes_its_output();
    auto out = kit::check(root.path(), "mtest");
    EXPECT_EQ(out.result, 5);
    EXPECT_EQ(out.buffer, journal("mtest"));
    auto calls = root.reader_calls();
    ASSERT_EQ(calls.size(), 1u);
    expect_message(9995, calls[0].copy);
    expect_no_temporaries("mtest");
}

TEST_F(Check, OnlyTheFirstScenarioLineCounts) {
    struct Case {
        const char* what;
        std::string journal;
        int result;  // 7: past the scenario gate, on to the missing snapshot
    };
    // Lines are examined in pieces of at most 8191 bytes. After 8185 bytes of padding the first
    // piece has room for just "TEST_S", so neither piece holds the whole tag. Six more filler
    // characters make 8191, and the tag then opens the second piece.
    const std::string pad(8185, 'x');
    // No snapshot exists for precert, so a journal that passes the scenario gate ends with 7 and
    // one that does not with 6. "all" is looked for as plain text anywhere in the first line piece
    // that holds the tag, which is why "tall" and an "all" before the tag pass.
    const Case cases[] = {
        {"all", kit::kAllJournal.data(), 7},
        {"all inside a word", "TEST_SCENARIO tall\n", 7},
        {"first line counts, later ones do not", "TEST_SCENARIO all\nTEST_SCENARIO one\n", 7},
        {"later all does not count", "TEST_SCENARIO one\nTEST_SCENARIO all\n", 6},
        {"all before the tag on the line", "all: TEST_SCENARIO x\n", 7},
        {"all on another line", "all\nTEST_SCENARIO x\n", 6},
        {"no scenario line", "0|start\n80|end all\n", 6},
        {"empty journal", "", 6},
        {"case matters for the tag", "test_scenario all\n", 6},
        {"case matters for all", "TEST_SCENARIO ALL\n", 6},
        {"no final newline", "x\nTEST_SCENARIO all", 7},
        {"a NUL byte ends the line", std::string("TEST_SCENARIO \0all\n", 19), 6},
        {"all beyond the 8191 bytes of a line piece",
         "TEST_SCENARIO " + std::string(8200, ' ') + "all\n", 6},
        {"tag split between two line pieces", pad + "TEST_SCENARIO all\n", 6},
        {"tag at the start of the second piece", pad + "123456TEST_SCENARIO all\n", 7},
    };
    for (const auto& c : cases) {
        fake_host::reset();
        root.journal("precert", c.journal);
        EXPECT_EQ(kit::check(root.path(), "precert").result, c.result) << c.what;
        if (c.result == 6)
            expect_message(0, "The scenario \"all\" was not run for the Pre-Certification tests.\n"
                              "Please run the tests with the \"all\" scenario and then Update.");
        expect_no_temporaries("precert");
    }
}

// The plain files at the kit's fixed names are the stamping's and the
// capture's (a report just written, or one a failed capture left): the
// check neither reads nor removes them.
TEST_F(Check, MissingSuiteSnapshotGivesSeven) {
    root.journal("tape", kit::kAllJournal);
    spit(root.suite_dir("tape") / "hbainfo.tmp", "stamping's");
    seal_text(root.common_snapshot(), kSnapshot);
    auto out = kit::check(root.path(), "tape");
    EXPECT_EQ(out.result, 7);
    EXPECT_EQ(out.buffer, journal("tape"));
    expect_message(0, "The Tape tests have not been run!");
    // The shared helper cannot serve here, because it requires the planted hbainfo.tmp to be
    // absent.
    EXPECT_EQ(listing(tmp), "");
    EXPECT_EQ(test_files::slurp(root / "tape/hbainfo.tmp"), "stamping's");
}

TEST_F(Check, UnopenableSuiteCopyGivesEight) {
    ran("cdrom");
    seal_text(root.common_snapshot(), kSnapshot);
    // The name of the copy is not known beforehand, hence the pattern. Both snapshots are present,
    // so nothing but this copy can stop the run.
    kit::TroubleWith failing((tmp / "suite-hbainfo.*").string(), kit::TroubleWith::kUnopenable);
    auto out = kit::check(root.path(), "cdrom");
    EXPECT_EQ(out.result, 8);
    EXPECT_EQ(out.buffer, journal("cdrom"));
    expect_unopened_private_copy("suite-hbainfo");
    expect_no_temporaries("cdrom");
}

// The suite's snapshot is present and passes its gates first. The message names the missing
// snapshot itself, not a private copy as in 9995.
TEST_F(Check, MissingCommonSnapshotGivesNine) {
    ran("hd");
    spit(root / "common/hbainfo.tmp", "capture's");
    auto out = kit::check(root.path(), "hd");
    EXPECT_EQ(out.result, 9);
    EXPECT_EQ(out.buffer, journal("hd"));
    expect_message(9996, root.common_snapshot().string());
    EXPECT_EQ(listing(tmp), "");
    EXPECT_FALSE(fs::exists(root / "hd/hbainfo.tmp"));
    EXPECT_EQ(test_files::slurp(root / "common/hbainfo.tmp"), "capture's");
}

TEST_F(Check, UnopenableCommonCopyGivesTen) {
    ran("pdiext");
    seal_text(root.common_snapshot(), kSnapshot);
    // The suite's copy opens normally and only the second copy fails, which separates result 10
    // from 8.
    kit::TroubleWith failing((tmp / "common-hbainfo.*").string(), kit::TroubleWith::kUnopenable);
    auto out = kit::check(root.path(), "pdiext");
    EXPECT_EQ(out.result, 10);
    EXPECT_EQ(out.buffer, journal("pdiext"));
    expect_unopened_private_copy("common-hbainfo");
    expect_no_temporaries("pdiext");
}

// A snapshot too large for memory ends the check with the result and the
// message of its gate.
TEST_F(Check, UnexpectedFailureEndsWithTheResultOfItsGate) {
    ran("tape");
    seal_text(root.common_snapshot(), kSnapshot);
    const struct {
        std::string path;
        int result;
    } gates[] = {
        {(tmp / "suite-hbainfo.*").string(), 8},
        {(tmp / "common-hbainfo.*").string(), 10},
    };
    for (const auto& g : gates) {
        fake_host::reset();
        kit::TroubleWith huge(g.path, kit::TroubleWith::kHuge);
        auto out = kit::check(root.path(), "tape");
        EXPECT_EQ(out.result, g.result) << g.path;
        EXPECT_EQ(out.buffer, journal("tape"));
        const auto& w = fake_host::record().warnings;
        ASSERT_EQ(w.size(), 1u) << g.path;
        EXPECT_EQ(w[0].number, 9995);
        EXPECT_TRUE(w[0].text.starts_with(g.path.substr(0, g.path.size() - 1))) << w[0].text;
        expect_no_temporaries("tape");
    }
}

TEST_F(Check, EqualSnapshotsGiveZeroAndAreOnlyRead) {
    ran("fdd");
    seal_text(root.common_snapshot(), kSnapshot);
    // The sealed bytes are kept, not the unsealed text, so rewriting a snapshot with the same text
    // but other bytes would show too.
    const std::string suite_before = test_files::slurp(root.suite_snapshot("fdd"));
    const std::string common_before = test_files::slurp(root.common_snapshot());
    auto out = kit::check(root.path(), "fdd");
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.buffer, journal("fdd"));
    EXPECT_TRUE(fake_host::record().warnings.empty());
    EXPECT_EQ(test_files::slurp(root.suite_snapshot("fdd")), suite_before);
    EXPECT_EQ(test_files::slurp(root.common_snapshot()), common_before);
    expect_no_temporaries("fdd");
}

TEST_F(Check, TwoChecksUseTwoJournalCopies) {
    ran("hd");
    seal_text(root.common_snapshot(), kSnapshot);
    EXPECT_EQ(kit::check(root.path(), "hd").result, 0);
    EXPECT_EQ(kit::check(root.path(), "hd").result, 0);
    auto calls = root.reader_calls();
    ASSERT_EQ(calls.size(), 2u);
    // Had both runs used one fixed name, two checks at the same time could overwrite each other's
    // copy.
    EXPECT_NE(calls[0].copy, calls[1].copy);
}

}  // namespace
