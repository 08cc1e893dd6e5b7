// Each host-call subcommand of kithost end to end on a copy of the example
// kit: exit status, what it prints, and what it leaves in the suite root.
#include <gtest/gtest.h>

#include <regex>

#include "kit_fixture.hpp"

namespace {

using namespace kit_test;
using test_files::slurp;
using test_files::spit;

class KithostCalls : public KitRoot {};

// The report ends in the seven-character marker SYSTEM_, which the stamp tests below rely on. The
// temporary file must be gone once the report is sealed.
TEST_F(KithostCalls, CaptureSealsTheReportWithTheMarkerLine) {
    auto run = kh({"capture", r});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(root / "common/hbainfo.tmp"));
    std::string text = unsealed("common/hbainfo");
    EXPECT_TRUE(text.starts_with("System Configuration Report\n")) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nHBA [0-9]+: \\(?[a-z]+"))) << text;
    EXPECT_NE(text.find("Console: VGA colour monitor, 102-key keyboard\nTerminal server: none\nSYSTEM_\n"),
              std::string::npos)
        << text;
}

TEST_F(KithostCalls, CaptureFailureSetsTheStatusVariable) {
    // Forces the failure by replacing the kit's command with one that exits 1. spit truncates the
    // existing file, which therefore keeps its mode and can still be executed.
    spit(root / "common/bin/sysconf", "#!/bin/sh\nexit 1\n");
    auto run = kh({"capture", r});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "HBASTAT=1\n");
    // The failure is printed as an assignment; the option changes the variable's name from HBASTAT
    // and nothing else.
    run = kh({"capture", r, "--variable", "SYSFAIL"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "SYSFAIL=1\n");
    EXPECT_FALSE(fs::exists(root / "common/hbainfo"));
}

// A suite's snapshot is the common report with the marker overwritten and every other byte equal.
// The expected text is built that way from the unsealed common report.
TEST_F(KithostCalls, StampWritesTheSuiteStampOverTheMarker) {
    ASSERT_EQ(kh({"capture", r}).status, 0);
    for (std::string suite : {"cdrom", "precert"}) {
        auto run = kh({"stamp", r, suite});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string common = unsealed("common/hbainfo");
        // Stamps are as long as the marker: "cdrom" is filled up with two underscores, while
        // "precert" already has seven characters.
        std::string stamp = suite == "cdrom" ? "cdrom__" : "precert";
        common.replace(common.find("SYSTEM_"), 7, stamp);
        EXPECT_EQ(unsealed(suite + "/hbainfo"), common);
        EXPECT_FALSE(fs::exists(root / suite / "hbainfo.tmp"));
    }
}

TEST_F(KithostCalls, StampRunsInTheSuitesDirectoryWhateverTheCurrentOne) {
    ASSERT_EQ(kh({"capture", r}).status, 0);
    // A relative root from another directory: kithost makes it absolute
    // before it enters the suite's directory.
    auto run = kithost({"stamp", "kit", "hd"}, {}, scratch.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // Two letters and five underscores make up the seven characters.
    EXPECT_NE(unsealed("hd/hbainfo").find("hd_____\n"), std::string::npos);
    // A snapshot here would mean that it was written to the caller's directory.
    EXPECT_FALSE(fs::exists(scratch / "hbainfo"));
}

// One row is a state of the suite before the check: which journal it has, if any, and whether it
// was stamped. The last two fields are the expected exit status and standard error.
struct CheckCase {
    std::string suite, run;  // "" for no journal
    bool stamped;
    int status;
    std::string message;
};

// Lets GoogleTest name the case in its messages instead of dumping the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.suite << " " << (c.run.empty() ? "none" : c.run); }

class KithostCheck : public KitRoot, public ::testing::WithParamInterface<CheckCase> {};

// The capture has to come first because the stamp is made from the common report. The journal is
// left after the stamp, as in a real run of the suite.
TEST_P(KithostCheck, ExitStatusIsTheCallsResult) {
    const auto& c = GetParam();
    ASSERT_EQ(kh({"capture", r}).status, 0);
    if (c.stamped) {
        ASSERT_EQ(kh({"stamp", r, c.suite}).status, 0);
    }
    if (!c.run.empty()) leave_journal(c.suite, c.run);
    auto run = kh({"check", r, c.suite});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.message);
    // The journal's path goes to standard output whenever there is a journal, even if the check
    // then fails. The "fdd" row, for example, gives result 6 and still prints the path.
    EXPECT_EQ(run.out, c.run.empty() ? "" : "journal: " + r + "/" + c.suite + "/results/0001e/journal\n");
}

// The failing rows each lack one thing: "hd" has a stamp but no journal and gives 3, "fdd" has a
// journal of the wrong scenario and gives 6, and "tape" has a journal but no stamp and gives 7.
INSTANTIATE_TEST_SUITE_P(
    Kit, KithostCheck,
    ::testing::Values(
        CheckCase{"cdrom", "all", true, 0, ""},
        // The pre-certification journal of the "all" run is stored compressed.
        CheckCase{"precert", "all", true, 0, ""},
        CheckCase{"hd", "", true, 3,
                  "There are no results for the Hard Disk tests.\nRun the tests to create valid results.\n"},
        CheckCase{"fdd", "basic", true, 6,
                  "The scenario \"all\" was not run for the Floppy Disk tests.\n"
                  "Please run the tests with the \"all\" scenario and then Update.\n"},
        CheckCase{"tape", "all", false, 7, "The Tape tests have not been run!\n"}),
    [](const auto& info) { return info.param.suite + "_" + (info.param.run.empty() ? "none" : info.param.run); });

struct ChangeCase {
    std::string suite;
    int status;
    std::string message;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.suite; }

class KithostConfigChange : public KitRoot, public ::testing::WithParamInterface<ChangeCase> {};

// Capture, stamp, edit, capture again: the suite's snapshot keeps the old configuration while the
// common report gets the new one. Without the second capture the two would still agree.
TEST_P(KithostConfigChange, IsReportedOnlyForTheSuitesThatReportIt) {
    const auto& c = GetParam();
    ASSERT_EQ(kh({"capture", r}).status, 0);
    ASSERT_EQ(kh({"stamp", r, c.suite}).status, 0);
    leave_journal(c.suite, "all");
    // Appends to what is there, so the added line is the only difference to be found.
    spit(root / "common/site.conf", slurp(root / "common/site.conf") + "Tape library: DLT 4000\n");
    ASSERT_EQ(kh({"capture", r}).status, 0);
    auto run = kh({"check", r, c.suite});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.message);

    auto diff = kh({"diff", r, c.suite});
    // diff exits 1 for all four suites because the snapshots do differ; only the check passes some
    // of them.
    EXPECT_EQ(diff.status, 1);
    EXPECT_NE(diff.out.find("in the configuration report"), std::string::npos) << diff.out;
    EXPECT_TRUE(std::regex_search(diff.out, std::regex("\n  common +\\| Tape library: DLT 4000\n"))) << diff.out;
    // For result 11 diff names the message the check would show; for the suites with result 0 it
    // says that the check lets the change pass.
    EXPECT_NE(diff.out.find(c.status == 11 ? "(message 9998, result 11)" : "lets it pass"), std::string::npos)
        << diff.out;
}

// The same edit gives 11 for "cdrom" and "pdiext" but 0 and no message for "mtest" and "precert".
INSTANTIATE_TEST_SUITE_P(
    Kit, KithostConfigChange,
    ::testing::Values(
        ChangeCase{"cdrom", 11, "Error: Differences found in your configuration.\nYou must run the CD-ROM test again!\n"},
        ChangeCase{"pdiext", 11,
                   "Error: Differences found in your configuration.\nYou must run the PDI Extensions test again!\n"},
        ChangeCase{"mtest", 0, ""}, ChangeCase{"precert", 0, ""}),
    [](const auto& info) { return info.param.suite; });

// The two files are not identical byte for byte, since one has tape___ where the other has
// SYSTEM_. diff reports the stamp separately and still calls the snapshots equal.
TEST_F(KithostCalls, DiffOfEqualSnapshotsPasses) {
    ASSERT_EQ(kh({"capture", r}).status, 0);
    ASSERT_EQ(kh({"stamp", r, "tape"}).status, 0);
    auto run = kh({"diff", r, "tape"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("stamp tape___ in line"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The snapshots are equal"), std::string::npos) << run.out;
}

TEST_F(KithostCalls, DiffSaysWhichSnapshotIsMissing) {
    auto run = kh({"diff", r, "tape"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "kithost: " + r + "/tape/hbainfo does not exist (kithost stamp ROOT SUITE makes it)\n");
}

TEST_F(KithostCalls, TapeNotesNameTheUnsupportedOperations) {
    leave_journal("tape", "all");
    auto run = kh({"notes", r, "tape"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "note: This device does not support skipping file marks backwards.\n"
              "note: This device does not support skipping blocks backwards.\n");
    // The working file in the journal's directory must not outlive the call.
    EXPECT_FALSE(fs::exists(root / "tape/results/0001e/_tmp"));
}

TEST_F(KithostCalls, ManualNoteComesFromTheHotPlugTest) {
    leave_journal("mtest", "all");
    auto run = kh({"notes", r, "mtest"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "note: This host bus adapter supports hot insertion/removal.\n");
}

// The journal exists but comes from the "basic" scenario, which is enough to make the call fail
// without printing any note.
TEST_F(KithostCalls, NotesFailWhenTheJournalLacksTheFirstTest) {
    leave_journal("mtest", "basic");
    auto run = kh({"notes", r, "mtest"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
}

TEST_F(KithostCalls, NotesFindTheKitsJournalReaderWithoutItOnPath) {
    leave_journal("tape", "all");
    // PATH holds just the system directories, so the reader has to be found through the suite
    // root.
    auto run = kh({"notes", r, "tape"}, {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("skipping blocks backwards"), std::string::npos);
}

TEST_F(KithostCalls, RunStatusRoundTrip) {
    struct Row {
        std::string code, shown;
    };
    for (const Row& row : {Row{"1", "P"}, Row{"0", "F"}, Row{"2", "N/T"}, Row{"9", "N/T"}, Row{"P", "P"},
                           Row{"F", "F"}, Row{"N/T", "N/T"}}) {
        auto set = kh({"status", "set", r, "hd", row.code});
        EXPECT_EQ(set.status, 0) << row.code << set.err;
        auto get = kh({"status", "get", r, "hd"});
        EXPECT_EQ(get.status, 0) << row.code;
        EXPECT_EQ(get.out, row.shown + "\n") << row.code;
    }
    // Anything else is refused, and the record stays as it was.
    for (std::string code : {"10", "x", "", "p", "n/t", "NT", "3", "P "}) {
        auto set = kh({"status", "set", r, "hd", code});
        EXPECT_EQ(set.status, 2) << code;
        EXPECT_EQ(set.err, "kithost: CODE: \"" + code +
                               "\" is not a run status: give P, F or N/T, or the code 1, 0, 2 or 9\n");
        EXPECT_EQ(kh({"status", "get", r, "hd"}).out, "N/T\n") << code;
    }
    auto none = kh({"status", "get", r, "cdrom"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
}

TEST_F(KithostCalls, ReportSealingRemovesTheSnapshotsAndUnsealsBack) {
    ASSERT_EQ(kh({"capture", r}).status, 0);
    ASSERT_EQ(kh({"stamp", r, "cdrom"}).status, 0);
    const std::string report = r + "/results.rpt";
    spit(report, "Certification results\nCD-ROM: P\n");
    // Here the report's path comes from AREVFILE alone; the unsealing below unsets the variable
    // and uses --report, so both ways are covered.
    auto seal = kh({"report", "seal", r}, {{"AREVFILE", report}});
    EXPECT_EQ(seal.status, 0) << seal.err;
    EXPECT_EQ(seal.out, "sealed report: " + report + ".arv\n");
    EXPECT_EQ(test_files::unseal_text(report + ".arv"), "Certification results\nCD-ROM: P\n");
    // Sealing the report also removes the suite's snapshot, so a later check would need a new
    // stamp.
    EXPECT_FALSE(fs::exists(root / "cdrom/hbainfo"));

    // The sealed bytes are put under the .tmp name before unsealing; the plain text then appears
    // as .inf and the original report is not overwritten.
    fs::copy_file(report + ".arv", report + ".tmp");
    auto unseal = kh({"report", "unseal", "--report", report}, {{"AREVFILE", std::nullopt}});
    EXPECT_EQ(unseal.status, 0) << unseal.err;
    EXPECT_EQ(unseal.out, "unsealed report: " + report + ".inf\n");
    EXPECT_EQ(slurp(report + ".inf"), "Certification results\nCD-ROM: P\n");
}

// newfileinfo itself says nothing when it fails; kithost names the file.
TEST_F(KithostCalls, ReportUnsealingSaysWhichFileIsMissingAndWhereItComesFrom) {
    const std::string report = r + "/results.rpt";
    spit(report, "Certification results\n");
    ASSERT_EQ(kh({"report", "seal", r, "--report", report}).status, 0);
    auto run = kh({"report", "unseal"}, {{"AREVFILE", report}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kithost: there is no " + report + ".tmp: newfileinfo unseals " + report +
                           ".tmp, a sealed report that the kit puts beside the report file (for one, a copy of " +
                           report + ".arv), into " + report + ".inf\n");
    EXPECT_FALSE(fs::exists(report + ".inf"));

    // Present, but the unsealed report cannot be written where it goes.
    fs::copy_file(report + ".arv", report + ".tmp");
    fs::create_directory(report + ".inf");
    run = kh({"report", "unseal", "--report", report});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kithost: newfileinfo could not unseal " + report + ".tmp into " + report + ".inf\n");
}

TEST_F(KithostCalls, ReportSealingOfAMissingReportShowsMessage9999) {
    auto run = kh({"report", "seal", r, "--report", r + "/no-such-report"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Can not encrypt the Results File!\nkithost: there is no report file " + r +
                           "/no-such-report\n");
    EXPECT_EQ(kh({"report", "unseal", "--report", r + "/no-such-report"}).status, 1);
}

TEST_F(KithostCalls, ReportWithoutAnyReportFileIsABadArgument) {
    auto run = kh({"report", "seal", r}, {{"AREVFILE", std::nullopt}});
    // Status 2 marks a bad invocation, as opposed to the 1 of a call that was tried and failed.
    // The variable is unset explicitly so that the tester's environment cannot supply a report.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kithost: AREVFILE is not set; name the report file with --report FILE\n");
}

}  // namespace
