#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "davororuriv.h"
#include "fake_host.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::ScratchDir;
using test_files::slurp;
using test_files::spit;

// A suite added here must also be added to the list in the first test, or its check passes merely
// because no snapshot was made.
const char* const kSuites[] = {"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"};

class ReportFile : public testing::Test {
protected:
    void SetUp() override {
        // The tests count warnings exactly, so the record has to start empty.
        fake_host::reset();
        report = (dir / "report").string();
        setenv("AREVFILE", report.c_str(), 1);
        spit(report, "CERTIFICATION REPORT\nresult: pass\n");
    }
    void TearDown() override { unsetenv("AREVFILE"); }
    void make_snapshots(std::initializer_list<const char*> suites) {
        for (auto s : suites) {
            fs::create_directories(dir / "root" / s);
            spit(dir / "root" / s / "hbainfo", "sealed snapshot");
        }
    }
    Widget parent = reinterpret_cast<Widget>(0x1234);
    ScratchDir dir;
    std::string report;
};

TEST_F(ReportFile, SealsTheReportAndClearsEverySuiteSnapshot) {
    make_snapshots({"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"});
    // Only hbainfo may go; a status record in the same directory has to survive.
    spit(dir / "root/tape/tape_stat", "kept");
    ASSERT_EQ(setfileinfo(parent, (dir / "root").c_str()), 0);
    EXPECT_EQ(test_files::unseal_text(report + ".arv"), slurp(report));
    for (auto s : kSuites) EXPECT_FALSE(fs::exists(dir / "root" / s / "hbainfo")) << s;
    EXPECT_TRUE(fs::exists(dir / "root/tape/tape_stat"));
    EXPECT_TRUE(fake_host::record().warnings.empty());
    // The call leaves the variable's name in st2 and its value in envstr, both globals of the
    // library.
    EXPECT_STREQ(st2, "AREVFILE");
    EXPECT_EQ(std::string(envstr), report);
    EXPECT_EQ(test_files::listing(dir.path()), "report\nreport.arv\nroot\n");
}

TEST_F(ReportFile, SomeOrNoSuiteDirectoriesAndASecondCall) {
    make_snapshots({"hd"});
    ASSERT_EQ(setfileinfo(parent, (dir / "root").c_str()), 0);
    const std::string first = slurp(report + ".arv");
    ASSERT_EQ(setfileinfo(parent, (dir / "root").c_str()), 0);
    const std::string second = slurp(report + ".arv");
    // The first 32 bytes of a sealed file are its key.
    EXPECT_NE(first.substr(0, 32), second.substr(0, 32)) << "a fresh key each time";
    EXPECT_EQ(test_files::unseal_text(report + ".arv"), slurp(report));
    // A root that does not exist has no snapshots to remove, which is not a failure.
    EXPECT_EQ(setfileinfo(parent, (dir / "nowhere").c_str()), 0);
}

TEST_F(ReportFile, MissingReportShowsTheMessageAndRemovesNothing) {
    make_snapshots({"cdrom", "tape"});
    fs::remove(report);
    EXPECT_EQ(setfileinfo(parent, (dir / "root").c_str()), 1);
    ASSERT_EQ(fake_host::record().warnings.size(), 1u);
    const auto& w = fake_host::record().warnings[0];
    EXPECT_EQ(w.parent, parent);
    EXPECT_EQ(w.number, 9999);
    EXPECT_TRUE(w.text_was_null);
    EXPECT_EQ(w.rendered, "Error: Can not encrypt the Results File!");
    EXPECT_TRUE(fs::exists(dir / "root/cdrom/hbainfo"));
    EXPECT_TRUE(fs::exists(dir / "root/tape/hbainfo"));
    EXPECT_FALSE(fs::exists(report + ".arv"));
}

TEST_F(ReportFile, UnsetVariableOrOverlongNamesFailLikeAMissingReport) {
    make_snapshots({"tape"});
    unsetenv("AREVFILE");
    EXPECT_EQ(setfileinfo(parent, (dir / "root").c_str()), 1);
    EXPECT_EQ(envstr, nullptr);
    EXPECT_EQ(newfileinfo(), 1);

    std::string long_name = (dir / std::string(124 - dir.str().size(), 'r')).string();
    ASSERT_EQ(long_name.size(), 125u);  // fits alone, not with ".arv"
    spit(long_name, "report");
    spit(long_name.substr(0, 124) + ".tmp", "sealed");
    setenv("AREVFILE", long_name.c_str(), 1);
    EXPECT_EQ(setfileinfo(parent, (dir / "root").c_str()), 1);
    EXPECT_EQ(newfileinfo(), 1);
    // A name too long even alone.
    const std::string longer = long_name + std::string(10, 'r');
    setenv("AREVFILE", longer.c_str(), 1);
    EXPECT_EQ(setfileinfo(parent, (dir / "root").c_str()), 1);
    EXPECT_EQ(newfileinfo(), 1);

    setenv("AREVFILE", report.c_str(), 1);
    std::string long_root = dir.str() + "/" + std::string(127, 'x');
    EXPECT_EQ(setfileinfo(parent, long_root.c_str()), 1);
    // Without a root there are no snapshots to clear, and nothing is sealed.
    EXPECT_EQ(setfileinfo(parent, nullptr), 1);
    EXPECT_FALSE(fs::exists(report + ".arv"));
    EXPECT_TRUE(fs::exists(dir / "root/tape/hbainfo"));
    const std::string name = fs::path(long_name).filename().string();
    EXPECT_EQ(test_files::listing(dir.path()),
              "report\nroot\n" + name.substr(0, name.size() - 1) + ".tmp\n" + name + "\n");
    ASSERT_EQ(fake_host::record().warnings.size(), 5u);
    for (const auto& w : fake_host::record().warnings) EXPECT_EQ(w.number, 9999);
}

TEST_F(ReportFile, UnsealsACopyOfTheSealedReport) {
    ASSERT_EQ(setfileinfo(parent, (dir / "root").c_str()), 0);
    // Unsealing reads the .tmp name, not .arv, so it fails below once the copy is gone although
    // the sealed report is still there.
    fs::copy_file(report + ".arv", report + ".tmp");
    ASSERT_EQ(newfileinfo(), 0);
    EXPECT_EQ(slurp(report + ".inf"), slurp(report));
    EXPECT_TRUE(fs::exists(report + ".tmp"));
    fs::remove(report + ".tmp");
    fs::remove(report + ".inf");
    EXPECT_EQ(newfileinfo(), 1);
    EXPECT_FALSE(fs::exists(report + ".inf"));
}

}  // namespace
