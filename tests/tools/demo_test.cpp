// `kithost demo`: the host's whole job on a fresh copy of the embedded kit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "davororuriv.h"
#include "kit_fixture.hpp"

namespace {

using namespace kit_test;
using test_files::ScratchDir;
using test_files::slurp;
using test_files::unseal_text;

// The pattern is a regular expression that must cover whole lines: it starts at the beginning of
// the output or after a newline, and ends before a newline or at the end. It may span several
// lines with an embedded newline. Callers escape literal dots and write " +" between columns, so
// that column widths do not matter.
bool has_line(const std::string& out, const std::string& pattern) {
    return std::regex_search(out, std::regex("(^|\n)" + pattern + "(\n|$)"));
}

// Columns as a terminal counts them: UTF-8 continuation bytes take none.
std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
}

// The output with its wrapping undone: every line break and the blanks
// around it, and every run of blanks, become one blank.
std::string joined(const std::string& out) {
    return std::regex_replace(out, std::regex("[ \n]+"), " ");
}

// Whether this user may make a mount namespace, directly or inside a user
// namespace: then the demo runs with a stand-in /etc/conf/pack.d.
bool mount_namespaces_permitted() {
    // The second form, which maps the user to root in a new user namespace, is tried only when the
    // plain one fails.
    return proc::run({"unshare", "-m", "true"}).status == 0 || proc::run({"unshare", "-rm", "true"}).status == 0;
}

class KithostDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = std::make_unique<ScratchDir>();
        etc_conf_before_ = fs::exists("/etc/conf");
        // Wide enough that no line needs to wrap.
        run_ = std::make_unique<proc::Result>(
            kithost({"demo", (scratch_->path() / "root").string()}, {{"COLUMNS", "300"}}));
    }
    static void TearDownTestSuite() {
        run_.reset();
        scratch_.reset();
    }
    static fs::path root() { return scratch_->path() / "root"; }
    static inline std::unique_ptr<ScratchDir> scratch_;
    static inline std::unique_ptr<proc::Result> run_;
    static inline bool etc_conf_before_ = false;
};

TEST_F(KithostDemo, EndsWithEveryCallAsExpected) {
    EXPECT_EQ(run_->status, 0) << run_->out << run_->err;
    EXPECT_EQ(run_->err, "");
    // The output has to begin with this line, not just contain it, so nothing may be printed ahead
    // of it.
    EXPECT_TRUE(run_->out.starts_with("Suite root " + root().string() + " (a copy of the example kit)\n"));
    EXPECT_TRUE(run_->out.ends_with("\nEvery call gave the expected result.\n")) << run_->out;
}

TEST_F(KithostDemo, PrintsOneRowPerSuite) {
    const std::string& out = run_->out;
    EXPECT_TRUE(has_line(out, "Suite +Run +Capture +Stamp +Check +Notes +Status +Messages and notes")) << out;
    EXPECT_TRUE(has_line(out, "CD-ROM +all +0 +0 +0 +- +P +-")) << out;
    // The message wraps inside its column, so the second half is matched as an indented
    // continuation line. A run of the "basic" scenario gives check 6 and the status N/T.
    EXPECT_TRUE(has_line(out, "Floppy Disk +basic +0 +0 +6 +- +N/T +The scenario \"all\" was not run for the "
                              "Floppy Disk tests\\.\n +Please run the tests with the \"all\" scenario and then "
                              "Update\\."))
        << out;
    EXPECT_TRUE(has_line(out, "Hard Disk +all +0 +0 +0 +- +P +-")) << out;
    EXPECT_TRUE(has_line(out, "Tape +all +0 +0 +0 +0 +P +note: This device does not support skipping file marks "
                              "backwards\\.\n +note: This device does not support skipping blocks backwards\\."))
        << out;
    // Check 0 beside status F: the check accepts the snapshot and journal even though the suite's
    // run failed.
    EXPECT_TRUE(has_line(out, "PDI Extensions +all +0 +0 +0 +- +F +-")) << out;
    EXPECT_TRUE(has_line(out, "Pre-Certification +all +0 +0 +0 +- +P +-")) << out;
    EXPECT_TRUE(has_line(out, "Manual +all +0 +0 +0 +0 +P +note: This host bus adapter supports hot "
                              "insertion/removal\\."))
        << out;
}

TEST_F(KithostDemo, SealsTheReportAndClearsTheSnapshots) {
    const std::string report = (root() / "results.rpt").string();
    EXPECT_NE(run_->out.find("Report sealed (setfileinfo 0): " + report + ".arv, "), std::string::npos) << run_->out;
    std::string plain = test_files::unseal_text(report + ".arv");
    // The plain report stays beside the sealed one, and unsealing must give back the same bytes.
    EXPECT_EQ(plain, slurp(report));
    EXPECT_NE(plain.find("Floppy Disk: status N/T, check 6\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("Manual: status P, check 0\n  Note: This host bus adapter supports hot insertion/removal.\n"),
              std::string::npos)
        << plain;
    // Only the two suites stamped again after the sealing have a snapshot.
    for (std::string suite : {"fdd", "hd", "tape", "pdiext", "mtest"})
        EXPECT_FALSE(fs::exists(root() / suite / "hbainfo")) << suite;
    for (std::string suite : {"cdrom", "precert"}) EXPECT_TRUE(fs::exists(root() / suite / "hbainfo")) << suite;
}

TEST_F(KithostDemo, RecordsEachSuitesRunStatus) {
    struct Row {
        const char* suite;
        std::string status;
    };
    for (const Row& row : {Row{"cdrom", "P"}, Row{"fdd", "N/T"}, Row{"pdiext", "F"}, Row{"mtest", "P"}}) {
        // Room for the longest status, "N/T", and its terminator.
        char status[4] = {};
        EXPECT_EQ(getrunstat(root().c_str(), row.suite, status), 0) << row.suite;
        EXPECT_EQ(std::string(status), row.status) << row.suite;
    }
}

TEST_F(KithostDemo, ShowsTheCheckReportingTheChangedConfiguration) {
    const std::string& out = run_->out;
    EXPECT_TRUE(has_line(out, "  CD-ROM +check 11 +Error: Differences found in your configuration\\.\n +You must "
                              "run the CD-ROM test again!"))
        << out;
    // The same change that gives CD-ROM result 11 gives 0 here, with the reason printed in place
    // of a message.
    EXPECT_TRUE(has_line(out, "  Pre-Certification +check 0 +no message: configuration changes are not reported for "
                              "this suite"))
        << out;
    EXPECT_TRUE(has_line(out, "    common \\| Tape library: DLT 4000 autoloader \\(added by kithost demo\\)")) << out;
    // The line is also in the root's own site.conf, so the difference comes from a real edit of
    // the kit copy and not from the printed text alone.
    EXPECT_NE(slurp(root() / "common/site.conf").find("Tape library: DLT 4000 autoloader"), std::string::npos);
}

TEST_F(KithostDemo, ShowsTheCheckReportingAChangedDriver) {
    if (!mount_namespaces_permitted()) GTEST_SKIP() << "mount namespaces are not permitted here";
    const std::string& out = run_->out;
    const std::string object = "/etc/conf/pack\\.d/[a-z]*/Driver\\.o";
    EXPECT_TRUE(has_line(out, "Driver objects: a stand-in /etc/conf/pack\\.d in a private mount namespace, with "
                              "[a-z]*/Driver\\.o.* for the configuration report's adapters\\."))
        << out;
    EXPECT_TRUE(has_line(out, "A driver changed \\(" + object + " rebuilt\\), captured again:")) << out;
    // Reported for every suite, the one that passes configuration changes too.
    for (std::string suite : {"CD-ROM", "Pre-Certification"})
        EXPECT_TRUE(has_line(out, "  " + suite + " +check 11 +Error: The Driver has changed\\.\n +You must run all "
                                                 "tests again\\."))
            << suite << "\n" << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("  First difference at byte [0-9]+, in the driver lines \\(the marker is at "
                                             "byte [0-9]+\\)\\.\n"
                                             "  Configuration report: the same in both\\.\n"
                                             "  Driver lines: first difference in line [0-9]+ of the cdrom snapshot "
                                             "and line [0-9]+ of the common snapshot:\n"
                                             "    cdrom  \\| ([0-9]+) 2048 (" + object + ")\n"
                                             "    common \\| ([0-9]+) 2048 (" + object + ")\n"
                                             "  The check reports a changed driver \\(message 9997, result 11\\)")))
        << out;
    EXPECT_NE(m[1], m[3]);
    EXPECT_EQ(m[2], m[4]);
    // No complaint from cksum: every driver the report names has its object.
    EXPECT_EQ(out.find("Standard error of the kit's commands"), std::string::npos) << out;
    // The snapshots hold real checksum lines; the machine's /etc is as it was.
    EXPECT_TRUE(std::regex_search(unseal_text(root() / "cdrom/hbainfo"),
                                  std::regex("\ncdrom__\n([0-9]+ 2048 " + object + "\n)+$")));
    EXPECT_EQ(fs::exists("/etc/conf"), etc_conf_before_);
}

TEST_F(KithostDemo, CopiesTheKitAsItIsInTheSources) {
    // The walk goes over the sources, not the root, so files that the demo adds to the root do not
    // count as differences.
    for (const auto& e : fs::recursive_directory_iterator(kKitSource)) {
        if (!e.is_regular_file()) continue;
        fs::path rel = fs::relative(e.path(), kKitSource);
        fs::path copy = root() / rel;
        ASSERT_TRUE(fs::exists(copy)) << rel;
        // The demo appends its tape library line to this file, so only its existence is checked.
        if (rel != "common/site.conf") {
            EXPECT_EQ(slurp(copy), slurp(e.path())) << rel;
        }
        if (rel.string().starts_with("common/bin/")) {
            struct stat st {};
            ASSERT_EQ(stat(copy.c_str(), &st), 0);
            // The kit's commands must be executable in the copy; the expected mode is fixed and
            // not compared with the source's.
            EXPECT_EQ(st.st_mode & 0777, 0755u) << rel;
        }
    }
}

// Runs outside the fixture because it needs a demo without a root argument.
TEST(KithostDemoDefault, MakesAFreshRootInTheTemporaryDirectory) {
    auto run = kithost({"demo"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch m;
    // The root's name is chosen at run time and can be learned only from the first line of output.
    ASSERT_TRUE(std::regex_search(run.out, m, std::regex("^Suite root (\\S+) ")));
    fs::path root = m[1].str();
    EXPECT_TRUE(root.filename().string().starts_with("kithost-demo.")) << root;
    EXPECT_TRUE(fs::exists(root / "results.rpt.arv"));
    // No ScratchDir owns this root, so the test removes it.
    fs::remove_all(root);
}

// Where no namespace can be made (here: inside a user namespace without a
// mapping), the demo says so in one line and shows the configuration change.
TEST(KithostDemoWithoutNamespaces, SaysSoAndShowsTheConfigurationChange) {
    if (proc::run({"unshare", "-U", "true"}).status != 0) GTEST_SKIP() << "unshare -U is not permitted here";
    ScratchDir scratch;
    auto run = proc::run({"unshare", "-U", "--", KITHOST, "demo", (scratch.path() / "root").string()},
                         {{"COLUMNS", "300"}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, "No stand-in /etc/conf/pack\\.d: user and mount namespaces are not available here, "
                                  "so the snapshots hold [^\n]* and no driver change is shown\\."))
        << run.out;
    EXPECT_EQ(run.out.find("Driver objects:"), std::string::npos);
    EXPECT_EQ(run.out.find("A driver changed"), std::string::npos);
    EXPECT_TRUE(has_line(run.out, "  CD-ROM +check 11 +Error: Differences found in your configuration\\.\n +You must "
                                  "run the CD-ROM test again!"))
        << run.out;
    EXPECT_TRUE(run.out.ends_with("\nEvery call gave the expected result.\n")) << run.out;
}

// The demo at a width: no line passes it, and every check message and note
// stands whole once the wrapping is undone. Where the suite table has room,
// a suite's messages and notes stand in its last column; else below the
// suite's row. Either way a wrapped line goes on under its column.
struct Width {
    const char* name;
    std::optional<std::string> columns;  // $COLUMNS; unset, with output to a pipe, is 80
    std::size_t width;
    std::vector<std::string> lines;  // patterns of lines the layout has at that width
};

const Width kWidths[] = {
    {"Unset", std::nullopt, 80,
     {"Suite +Run +Capture +Stamp +Check +Notes +Status",
      "Floppy Disk +basic +0 +0 +6 +- +N/T\n  The scenario \"all\" was not run for the Floppy Disk tests\\.\n"
      "  Please run the tests with the \"all\" scenario and then Update\\.\nHard Disk +all +0 +0 +0 +- +P",
      "  Pre-Certification  check 0   no message: configuration changes are not\n {31}reported for this suite"}},
    {"Narrow", "80", 80,
     {"Manual +all +0 +0 +0 +0 +P\n  note: This host bus adapter supports hot insertion/removal\\.",
      "  The check reports a changed configuration for cdrom \\(message 9998, result\n    11\\)\\."}},
    {"Wide", "200", 200,
     {"Suite +Run +Capture +Stamp +Check +Notes +Status +Messages and notes",
      "Tape +all +0 +0 +0 +0 +P +note: This device does not support skipping file marks backwards\\.\n {64}note: "
      "This device does not support skipping blocks backwards\\.",
      "  Pre-Certification  check 0   no message: configuration changes are not reported for this suite"}},
};

void PrintTo(const Width& w, std::ostream* os) { *os << w.name; }

class KithostDemoWidth : public ::testing::TestWithParam<Width> {};

TEST_P(KithostDemoWidth, FitsAndKeepsEveryMessageWhole) {
    const Width& w = GetParam();
    ScratchDir scratch;
    const fs::path root = scratch.path() / "root";
    auto run = kithost({"demo", root.string()}, {{"COLUMNS", w.columns}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(columns(line), w.width) << line;
    for (const auto& pattern : w.lines) EXPECT_TRUE(has_line(run.out, pattern)) << pattern << "\n" << run.out;

    std::vector<std::string> texts = {
        "Suite root " + root.string() + " (a copy of the example kit)",
        "Report sealed (setfileinfo 0): " + root.string() + "/results.rpt.arv, ",
        "The scenario \"all\" was not run for the Floppy Disk tests.",
        "Please run the tests with the \"all\" scenario and then Update.",
        "note: This device does not support skipping file marks backwards.",
        "note: This device does not support skipping blocks backwards.",
        "note: This host bus adapter supports hot insertion/removal.",
        "Configuration changed (\"Tape library: DLT 4000 autoloader (added by kithost demo)\" added to "
        "common/site.conf), captured again:",
        "CD-ROM check 11 Error: Differences found in your configuration. You must run the CD-ROM test again!",
        "Pre-Certification check 0 no message: configuration changes are not reported for this suite",
        "The check reports a changed configuration for cdrom (message 9998, result 11).",
        "Every call gave the expected result."};
    if (mount_namespaces_permitted())
        for (std::string suite : {"CD-ROM", "Pre-Certification"})
            texts.push_back(suite + " check 11 Error: The Driver has changed. You must run all tests again.");
    const std::string all = joined(run.out);
    for (const auto& text : texts) EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(Widths, KithostDemoWidth, ::testing::ValuesIn(kWidths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace demo_doc {

// The output that docs/demo.md shows, from its first line of kithost's own.
std::string transcript() {
    const std::string doc = slurp(fs::path(DOCS_DIR) / "demo.md");
    const std::size_t section = doc.find("## What it prints");
    const std::size_t open = doc.find("```\n", section);
    const std::size_t close = doc.find("\n```", open + 4);
    if (section == std::string::npos || open == std::string::npos || close == std::string::npos) return "";
    const std::string block = doc.substr(open + 4, close - open - 4);
    const std::size_t first = block.find("Suite root ");
    return first == std::string::npos ? "" : block.substr(first);
}

// With its wrapping undone, and the suite root's name and every figure
// (sizes, offsets, checksums, times) made one word each.
std::string comparable(std::string text, const std::string& root) {
    for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "ROOT");
    text = std::regex_replace(text, std::regex("/tmp/kithost-demo\\.[A-Za-z0-9]+"), "ROOT");
    text = std::regex_replace(joined(text), std::regex("[0-9]+"), "N");
    while (text.ends_with(' ')) text.pop_back();
    return text;
}

}  // namespace demo_doc

// docs/demo.md shows what the demo prints at 80 columns where it has its
// stand-in driver tree.
TEST(KithostDemoDocument, ShowsWhatTheDemoPrints) {
    if (!mount_namespaces_permitted())
        GTEST_SKIP() << "the document shows a machine that permits mount namespaces";
    ScratchDir scratch;
    const std::string root = (scratch.path() / "root").string();
    auto run = kithost({"demo", root}, {{"COLUMNS", "80"}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string shown = demo_doc::transcript();
    ASSERT_NE(shown, "") << "docs/demo.md shows no output of the demo";
    EXPECT_EQ(demo_doc::comparable(shown, root), demo_doc::comparable(run.out, root)) << run.out;
}
