#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "conf_namespace.hpp"
#include "fake_host.hpp"
#include "kit_fixture.hpp"
#include "snapshot/snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::slurp;
using test_files::unseal_text;

class Capture : public ::testing::Test {
protected:
    void SetUp() override { fake_host::reset(); }

    // The last value the library gave STATUS through the host; the placeholder keeps a variable
    // that was never set apart from one set to an empty text.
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
    // The variable is set once, so no later step replaces the value of the step that failed.
    EXPECT_EQ(fake_host::record().variable_sets.size(), 1u);
}

TEST_F(Capture, FailingSealGivesFiveAndKeepsThePlainFile) {
    // A directory where the snapshot goes cannot be replaced by a file.
    fs::create_directory(root.common_snapshot());
    root.report("CPU: i486\n");
    EXPECT_EQ(kit::capture(root.path()), 1);
    EXPECT_EQ(status(), "5");
    // The marker is already in the plain file, because sealing comes after it; the file is removed
    // only when the seal has succeeded.
    EXPECT_EQ(slurp(root / "common/hbainfo.tmp"), "CPU: i486\nSYSTEM_\n");
    EXPECT_TRUE(fs::is_directory(root.common_snapshot()));
}

TEST_F(Capture, DriverTooLongForAPathGivesFourAndTouchesNothing) {
    earlier_snapshot();
    const std::string before = slurp(root.common_snapshot());
    // The object path is 17 characters of /etc/conf/pack.d/, the 102 of the name and 9 of
    // /Driver.o, 128 in all and one more than a path may have.
    const std::string report = "HBA 0: adsc\nHBA 1: " + std::string(102, 'x') + "\n";
    root.report(report);
    EXPECT_EQ(kit::capture(root.path()), 1);
    EXPECT_EQ(status(), "4");
    // There is no marker either, so the driver paths are checked before anything is appended, even
    // though the first driver is fine.
    EXPECT_EQ(slurp(root / "common/hbainfo.tmp"), report);
    EXPECT_EQ(slurp(root.common_snapshot()), before);
}

// A cksum that cannot be run records no driver: the capture fails with the
// driver lines' value and leaves the earlier snapshot as it was.
TEST_F(Capture, ChecksumsThatCannotBeMadeGiveFour) {
    earlier_snapshot();
    const std::string before = slurp(root.common_snapshot());
    const fs::path bin = root.scratch() / "bin";
    fs::create_directory(bin);
    test_files::spit(bin / "cksum", "#!/bin/sh\nexit 127\n");
    fs::permissions(bin / "cksum", fs::perms::owner_all);
    kit::EnvVar path("PATH", bin.string() + ":" + std::getenv("PATH"));
    root.report("HBA 0: adsc\n");
    EXPECT_EQ(kit::capture(root.path()), 1);
    EXPECT_EQ(status(), "4");
    EXPECT_EQ(slurp(root / "common/hbainfo.tmp"), "HBA 0: adsc\nSYSTEM_\n");
    EXPECT_EQ(slurp(root.common_snapshot()), before);
}

TEST_F(Capture, MoreDriversThanTheListHoldsGiveThreeAndTouchNothing) {
    earlier_snapshot();
    const std::string before = slurp(root.common_snapshot());
    std::string report = "CPU: i486\n";
    for (std::size_t i = 0; i <= davo::snapshot::kMaxDrivers; ++i) report += "HBA 0: adsc\n";
    root.report(report);
    EXPECT_EQ(kit::capture(root.path()), 1);
    EXPECT_EQ(status(), "3");
    EXPECT_EQ(slurp(root / "common/hbainfo.tmp"), report);
    EXPECT_EQ(slurp(root.common_snapshot()), before);
}

TEST_F(Capture, RootTooLongForItsPathsGivesTwoAndRunsNothing) {
    earlier_snapshot();
    const std::string before = slurp(root.common_snapshot());
    root.report("CPU: i486\n");
    // The same directory, named by a path too long for the kit.
    std::string long_root = root.path();
    // Repeated slashes count as one, so padding the last slash lengthens the name and not the
    // place: a path of 40 characters gets 88 more to reach 128.
    long_root.insert(long_root.rfind('/'), 128 - long_root.size(), '/');
    ASSERT_TRUE(fs::equivalent(long_root, root.path()));
    EXPECT_EQ(kit::capture(long_root), 1);
    EXPECT_EQ(status(), "2");
    // A missing report gives 2 as well; the count of runs shows that the capture stopped before
    // the reporter.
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
    // The same value as for a missing report, since the trouble is with that same file.
    EXPECT_EQ(status(), "2");
    EXPECT_EQ(slurp(root.common_snapshot()), before);
}

TEST_F(Capture, NeedsBothArguments) {
    root.report("CPU: i486\n");
    std::string a0 = "sysfileinfo", a1 = root.path();
    char* argv[] = {a0.data(), a1.data(), nullptr};
    EXPECT_EQ(b_sysfileinfo(2, argv), 1);
    EXPECT_EQ(root.reporter_runs(), 0);
    // The second argument names the variable to set, so without it the return value is the only
    // sign of failure.
    EXPECT_TRUE(fake_host::record().variable_sets.empty());
}

// With drivers in the kernel configuration tree of a mount namespace.

TEST_F(Capture, AppendsTheRealChecksumOfEveryDriverInReportOrder) {
    // Has to come before any put_driver, which writes below /etc/conf; a false result ends the
    // test here.
    if (!conf_namespace::enter()) return;
    conf_namespace::put_driver("adsc", "hello\n");
    conf_namespace::put_driver("qrs", std::string(5000, '\x7f'));
    conf_namespace::put_driver("abc", "");
    // The entries are cases of name lookup: (QRS) finds qrs, gone has no object file and gets no
    // line, the second adsc gets its line again, and abc2 finds abc, whose empty object still
    // counts as present.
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
    // Pins the helper to a literal for the six bytes of hello and its newline, so that the
    // comparison below does not rest on the helper alone.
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
    // The marker is joined to the last line without a newline. The driver must be read from the
    // report as it was before that, since adscSYSTEM_ names no driver.
    EXPECT_EQ(unseal_text(root.common_snapshot()),
              "HBA 0: adscSYSTEM_\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n");
}

TEST_F(Capture, ANulByteEndsTheScanButNotTheReport) {
    if (!conf_namespace::enter()) return;
    conf_namespace::put_driver("adsc", "hello\n");
    conf_namespace::put_driver("qrs", "hello\n");
    // The length is given because the literal alone would end at its NUL: 12 + 1 + 11 = 24 bytes.
    const std::string report("HBA 0: adsc\n\0HBA 1: qrs\n", 24);
    root.report(report);
    EXPECT_EQ(kit::capture(root.path()), 0);
    // The whole report is sealed, but qrs gets no line although its object exists, since its entry
    // stands after the NUL.
    EXPECT_EQ(unseal_text(root.common_snapshot()),
              report + "SYSTEM_\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n");
}

TEST_F(Capture, DriverPathWithHostilePlainPath) {
    if (!conf_namespace::enter()) return;
    conf_namespace::put_driver("adsc", "hello\n");
    // A shell that was given this path unquoted would run one of the touch commands in it.
    kit::KitRoot hostile("it's \"a\" $(touch canary) `touch canary`; touch canary");
    hostile.report("HBA 0: adsc\n");
    // The file would appear in the current directory, so the test moves to the scratch directory
    // and looks for it there.
    kit::CurrentDir in(hostile.scratch().path());
    EXPECT_EQ(kit::capture(hostile.path()), 0);
    EXPECT_EQ(unseal_text(hostile.common_snapshot()),
              "HBA 0: adsc\nSYSTEM_\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n");
    EXPECT_FALSE(fs::exists(hostile.scratch() / "canary"));
}

// A distinct driver name of `length` letters for each number.
std::string driver_name(int number, std::size_t length) {
    std::string name(length, 'a');
    // Writes the number in base 26, lowest digit first: 27 gives bbaaaa for a length of 6. Names
    // stay distinct while the length has room for the digits, three for numbers below 2000. Digits
    // are no use as letters here, since the lookup of abc2 finds abc.
    for (std::size_t i = 0; number > 0; number /= 26, ++i) name[i] = static_cast<char>('a' + number % 26);
    return name;
}

// Environment variables that leave only `left` bytes of the system's
// argument space free, each short enough for one argument.
std::vector<std::unique_ptr<kit::EnvVar>> fill_environment(long left) {
    long used = 0;
    // Each variable costs its text, the terminating NUL and a pointer in the argument space.
    for (char** e = environ; *e; ++e) used += static_cast<long>(std::strlen(*e) + 1 + sizeof(char*));
    // Linux also limits a single string, to 131072 bytes with 4 KiB pages, so it takes several
    // variables to fill the space.
    constexpr long kEach = 100000;
    std::vector<std::unique_ptr<kit::EnvVar>> vars;
    for (long room = sysconf(_SC_ARG_MAX) - used - left; room > kEach; room -= kEach + 16)
        vars.push_back(std::make_unique<kit::EnvVar>("DAVO_FILL_" + std::to_string(vars.size()),
                                                     std::string(kEach, 'f')));
    return vars;
}

// Two thousand drivers, every seventh of them missing: every present one gets
// its line, in report order, both where their words are longer than one
// argument may be and where the environment leaves little room for them.
TEST_F(Capture, TwoThousandDriversWithinTheSystemsLimits) {
    if (!conf_namespace::enter()) return;
    struct Load {
        const char* what;
        std::size_t name_length;
        long room_left;  // of the argument space; 0: as the environment leaves it
    };
    // A name of 100 letters makes an object path of 126 characters, still within the limit of 127.
    // The 1714 drivers present then need about 217,000 bytes with separators, more than one
    // argument string can hold.
    for (const Load load : {Load{"names too long for one argument", 100, 0},
                            Load{"an environment that fills the argument space", 6, 30000}}) {
        SCOPED_TRACE(load.what);
        const auto filler = load.room_left ? fill_environment(load.room_left)
                                           : std::vector<std::unique_ptr<kit::EnvVar>>{};
        std::string report = "CPU: i486\n", lines;
        for (int i = 0; i < 2000; ++i) {
            const std::string name = driver_name(i, load.name_length);
            report += "HBA " + std::to_string(i) + ": " + name + "\n";
            // The entry is already in the report; leaving out its object and its expected line
            // makes this driver a missing one.
            if (i % 7 == 3) continue;
            // Each object holds its own name, so the checksums differ and a line out of order
            // would show.
            conf_namespace::put_driver(name, name + "\n");
            lines += conf_namespace::expected_cksum_line(name + "\n", conf_namespace::driver_object(name));
        }
        root.report(report);
        EXPECT_EQ(kit::capture(root.path()), 0);
        EXPECT_EQ(unseal_text(root.common_snapshot()), report + "SYSTEM_\n" + lines);
        // Empties the driver tree for the next load. The path is the system's own, so this may run
        // only after enter() has succeeded.
        fs::remove_all("/etc/conf/pack.d");
        fs::create_directories("/etc/conf/pack.d");
    }
}

}  // namespace
