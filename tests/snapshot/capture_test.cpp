#include <gtest/gtest.h>

#include "conf_namespace.hpp"
#include "fake_host.hpp"
#include "kit_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::slurp;
using test_files::unseal_text;

class Capture : public ::testing::Test {
protected:
    void SetUp() override { fake_host::reset(); }

    std::string status() const {
        auto& vars = fake_host::record().variables;
        auto it = vars.find("STATUS");
        return it == vars.end() ? "(unset)" : it->second;
    }
    // A common snapshot from an earlier capture.
    void earlier_snapshot() { test_files::seal_text(root.common_snapshot(), "old\nSYSTEM_\n"); }

    kit::KitRoot root;
};

TEST_F(Capture, ReportWithoutEntriesGetsOnlyTheMarker) {
    const std::string report = "CPU: i486\nMemory: 16 MB\n";
    root.report(report);
    EXPECT_EQ(kit::capture(root.path()), 0);
    EXPECT_EQ(unseal_text(root.common_snapshot()), report + "SYSTEM_\n");
    EXPECT_FALSE(fs::exists(root / "common/hbainfo.tmp"));
    EXPECT_TRUE(fake_host::record().variable_sets.empty());
    EXPECT_TRUE(fake_host::record().warnings.empty());
}

TEST_F(Capture, ReplacesTheEarlierSnapshot) {
    earlier_snapshot();
    root.report("new\n");
    EXPECT_EQ(kit::capture(root.path()), 0);
    EXPECT_EQ(unseal_text(root.common_snapshot()), "new\nSYSTEM_\n");
}

TEST_F(Capture, FailingReporterGivesOne) {
    earlier_snapshot();
    const std::string before = slurp(root.common_snapshot());
    root.reporter_fails();
    EXPECT_EQ(kit::capture(root.path()), 1);
    EXPECT_EQ(status(), "1");
    EXPECT_EQ(root.reporter_runs(), 1);
    EXPECT_EQ(slurp(root.common_snapshot()), before);
    EXPECT_TRUE(fake_host::record().warnings.empty());
}

TEST_F(Capture, MissingReportGivesTwo) {
    earlier_snapshot();
    const std::string before = slurp(root.common_snapshot());
    root.reporter_writes_nothing();
    EXPECT_EQ(kit::capture(root.path()), 1);
    EXPECT_EQ(status(), "2");
    EXPECT_EQ(slurp(root.common_snapshot()), before);
    EXPECT_EQ(fake_host::record().variable_sets.size(), 1u);
}

TEST_F(Capture, FailingSealGivesFiveAndKeepsThePlainFile) {
    // A directory where the snapshot goes cannot be replaced by a file.
    fs::create_directory(root.common_snapshot());
    root.report("CPU: i486\n");
    EXPECT_EQ(kit::capture(root.path()), 1);
    EXPECT_EQ(status(), "5");
    EXPECT_EQ(slurp(root / "common/hbainfo.tmp"), "CPU: i486\nSYSTEM_\n");
    EXPECT_TRUE(fs::is_directory(root.common_snapshot()));
}

TEST_F(Capture, DriverTooLongForAPathGivesFourAndTouchesNothing) {
    earlier_snapshot();
    const std::string before = slurp(root.common_snapshot());
    const std::string report = "HBA 0: adsc\nHBA 1: " + std::string(102, 'x') + "\n";
    root.report(report);
    EXPECT_EQ(kit::capture(root.path()), 1);
    EXPECT_EQ(status(), "4");
    EXPECT_EQ(slurp(root / "common/hbainfo.tmp"), report);
    EXPECT_EQ(slurp(root.common_snapshot()), before);
}

TEST_F(Capture, RootTooLongForItsPathsGivesTwoAndRunsNothing) {
    earlier_snapshot();
    const std::string before = slurp(root.common_snapshot());
    root.report("CPU: i486\n");
    // The same directory, named by a path too long for the kit.
    std::string long_root = root.path();
    long_root.insert(long_root.rfind('/'), 128 - long_root.size(), '/');
    ASSERT_TRUE(fs::equivalent(long_root, root.path()));
    EXPECT_EQ(kit::capture(long_root), 1);
    EXPECT_EQ(status(), "2");
    EXPECT_EQ(root.reporter_runs(), 0);
    EXPECT_EQ(slurp(root.common_snapshot()), before);
}

TEST_F(Capture, UnexpectedFailureSetsTheValueOfItsStep) {
    earlier_snapshot();
    const std::string before = slurp(root.common_snapshot());
    root.report("CPU: i486\n");
    {
        kit::TroubleWith huge((root / "common/hbainfo.tmp").string(), kit::TroubleWith::kHuge);
        EXPECT_EQ(kit::capture(root.path()), 1);
    }
    EXPECT_EQ(status(), "2");
    EXPECT_EQ(slurp(root.common_snapshot()), before);
}

TEST_F(Capture, NeedsBothArguments) {
    root.report("CPU: i486\n");
    std::string a0 = "sysfileinfo", a1 = root.path();
    char* argv[] = {a0.data(), a1.data(), nullptr};
    EXPECT_EQ(b_sysfileinfo(2, argv), 1);
    EXPECT_EQ(root.reporter_runs(), 0);
    EXPECT_TRUE(fake_host::record().variable_sets.empty());
}

// With drivers in the kernel configuration tree of a mount namespace.

TEST_F(Capture, AppendsTheRealChecksumOfEveryDriverInReportOrder) {
    if (!conf_namespace::enter()) return;
    conf_namespace::put_driver("adsc", "hello\n");
    conf_namespace::put_driver("qrs", std::string(5000, '\x7f'));
    conf_namespace::put_driver("abc", "");
    const std::string report =
        "CPU: i486\n"
        "HBA 0: adsc\n"
        "HBA 1: (QRS)\n"
        "HBA 2: gone\n"
        "HBA 3: adsc\n"
        "HBA 4: abc2\n";
    root.report(report);
    EXPECT_EQ(kit::capture(root.path()), 0);
    using conf_namespace::cksum_line;
    using conf_namespace::driver_object;
    EXPECT_EQ(cksum_line(driver_object("adsc")), "3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n");
    EXPECT_EQ(unseal_text(root.common_snapshot()),
              report + "SYSTEM_\n" + cksum_line(driver_object("adsc")) +
                  cksum_line(driver_object("qrs")) + cksum_line(driver_object("adsc")) +
                  cksum_line(driver_object("abc")));
    EXPECT_FALSE(fs::exists(root / "common/hbainfo.tmp"));
    EXPECT_TRUE(fake_host::record().variable_sets.empty());
}

TEST_F(Capture, MarkerEndsAReportWithoutFinalNewline) {
    if (!conf_namespace::enter()) return;
    conf_namespace::put_driver("adsc", "hello\n");
    root.report("HBA 0: adsc");
    EXPECT_EQ(kit::capture(root.path()), 0);
    EXPECT_EQ(unseal_text(root.common_snapshot()),
              "HBA 0: adscSYSTEM_\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n");
}

TEST_F(Capture, ANulByteEndsTheScanButNotTheReport) {
    if (!conf_namespace::enter()) return;
    conf_namespace::put_driver("adsc", "hello\n");
    conf_namespace::put_driver("qrs", "hello\n");
    const std::string report("HBA 0: adsc\n\0HBA 1: qrs\n", 24);
    root.report(report);
    EXPECT_EQ(kit::capture(root.path()), 0);
    EXPECT_EQ(unseal_text(root.common_snapshot()),
              report + "SYSTEM_\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n");
}

TEST_F(Capture, DriverPathWithHostilePlainPath) {
    if (!conf_namespace::enter()) return;
    conf_namespace::put_driver("adsc", "hello\n");
    kit::KitRoot hostile("it's \"a\" $(touch canary) `touch canary`; touch canary");
    hostile.report("HBA 0: adsc\n");
    kit::CurrentDir in(hostile.scratch().path());
    EXPECT_EQ(kit::capture(hostile.path()), 0);
    EXPECT_EQ(unseal_text(hostile.common_snapshot()),
              "HBA 0: adsc\nSYSTEM_\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n");
    EXPECT_FALSE(fs::exists(hostile.scratch() / "canary"));
}

}  // namespace
