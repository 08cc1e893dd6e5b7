#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "as_user.hpp"
#include "forked.hpp"
#include "kit_fixture.hpp"
#include "namespaces.hpp"
#include "snapshot/snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::listing;
using test_files::seal_text;
using test_files::slurp;
using test_files::unseal_text;

const std::string kReport = "CPU: i486\nHBA 0: adsc\n";
const std::string kDrivers = "3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n";
// The marker "SYSTEM_" has seven characters, and a suite name is padded with underscores to the
// same width, so stamping keeps the length of the text.
const std::string kCommon = kReport + "SYSTEM_\n" + kDrivers;

class Stamping : public ::testing::Test {
protected:
    kit::KitRoot root;
};

TEST_F(Stamping, StampsTheCopyForEverySuite) {
    seal_text(root.common_snapshot(), kCommon);
    for (std::string suite : {"cdrom", "fdd", "hd", "mtest", "pdiext", "precert", "tape"}) {
        EXPECT_EQ(kit::stamp(root, suite), 0);
        const std::string text = unseal_text(root.suite_snapshot(suite));
        EXPECT_EQ(text, kReport + davo::snapshot::suite_stamp(suite) + "\n" + kDrivers) << suite;
        EXPECT_EQ(text.size(), kCommon.size());
        EXPECT_EQ(listing(root.suite_dir(suite)), "hbainfo\n") << suite;
    }
    // Spelled out by hand, so that the check does not rest on suite_stamp alone. "precert" fills
    // all seven places and gets no padding.
    EXPECT_EQ(unseal_text(root.suite_snapshot("precert")), kReport + "precert\n" + kDrivers);
    EXPECT_EQ(unseal_text(root.common_snapshot()), kCommon);
}

TEST_F(Stamping, TrailingSlashGivesAnEmptySuiteName) {
    seal_text(root.common_snapshot(), kCommon);
    const fs::path dir = root.suite_dir("cdrom");
    // The name is what follows the last slash, here nothing, so the stamp is seven underscores.
    EXPECT_EQ(kit::stamp(dir.string() + "/", dir), 0);
    EXPECT_EQ(unseal_text(root.suite_snapshot("cdrom")), kReport + "_______\n" + kDrivers);
}

TEST_F(Stamping, OnlyTheFirstMarkerIsStamped) {
    // The marker is found inside a line too: its seven characters become "tape___" and the "A"
    // behind it stays.
    const std::string common = "Label: SYSTEM_A\nSYSTEM_\n" + kDrivers;
    seal_text(root.common_snapshot(), common);
    EXPECT_EQ(kit::stamp(root, "tape"), 0);
    EXPECT_EQ(unseal_text(root.suite_snapshot("tape")), "Label: tape___A\nSYSTEM_\n" + kDrivers);
}

TEST_F(Stamping, TextWithoutMarkerIsSealedUnchanged) {
    seal_text(root.common_snapshot(), "CPU: i486\n");
    EXPECT_EQ(kit::stamp(root, "hd"), 0);
    EXPECT_EQ(unseal_text(root.suite_snapshot("hd")), "CPU: i486\n");
    EXPECT_EQ(listing(root.suite_dir("hd")), "hbainfo\n");
}

TEST_F(Stamping, StampingAgainStampsAFreshCopy) {
    seal_text(root.common_snapshot(), kCommon);
    EXPECT_EQ(kit::stamp(root, "fdd"), 0);
    // The suite's file exists by now and must be replaced, not added to.
    EXPECT_EQ(kit::stamp(root, "fdd"), 0);
    EXPECT_EQ(unseal_text(root.suite_snapshot("fdd")), kReport + "fdd____\n" + kDrivers);
}

TEST_F(Stamping, MissingCommonSnapshotLeavesTheSuiteAlone) {
    root.suite_dir("mtest");
    seal_text(root.suite_snapshot("mtest"), kReport + "mtest__\n");
    const std::string before = slurp(root.suite_snapshot("mtest"));
    EXPECT_EQ(kit::stamp(root, "mtest"), 0);
    // Compared in sealed form, byte for byte, as the file must not be touched at all.
    EXPECT_EQ(slurp(root.suite_snapshot("mtest")), before);
    EXPECT_EQ(listing(root.suite_dir("mtest")), "hbainfo\n");
}

// What stampings ended before their clean-up left in the suite directory
// goes: this user's work directories with what a copy put there. Not a file
// by such a name, another user's directory, or a directory at the plain
// copy's name, which are nobody's work of the stamping's.
TEST_F(Stamping, RemovesTheWorkThatEarlierStampingsLeft) {
    seal_text(root.common_snapshot(), kCommon);
    const fs::path dir = root.suite_dir("cdrom");
    fs::create_directories(dir / "hbainfo.stamping.AbC123/hbainfo");
    test_files::spit(dir / "hbainfo.stamping.AbC123/hbainfo.tmp", "cut short");
    fs::create_directory(dir / "hbainfo.stamping.x9Yz00");
    test_files::spit(dir / "hbainfo.stamping.file", "kept");
    fs::create_directory(dir / "hbainfo.tmp");
    std::string kept = "hbainfo\nhbainfo.stamping.file\n";
    if (geteuid() == 0) {
        fs::create_directory(dir / "hbainfo.stamping.theirs");
        ASSERT_EQ(::chown((dir / "hbainfo.stamping.theirs").c_str(), as_user::kUid, as_user::kGid), 0);
        kept += "hbainfo.stamping.theirs\n";
    }
    EXPECT_EQ(kit::stamp(root, "cdrom"), 0);
    EXPECT_EQ(listing(dir), kept + "hbainfo.tmp\n");
    EXPECT_EQ(unseal_text(root.suite_snapshot("cdrom")), kReport + "cdrom__\n" + kDrivers);
}

TEST_F(Stamping, WithoutTetSuiteRootThereIsNothingToCopy) {
    seal_text(root.common_snapshot(), kCommon);
    root.suite_dir("hd");
    seal_text(root.suite_snapshot("hd"), kReport + "hd_____\n");
    const std::string before = slurp(root.suite_snapshot("hd"));
    kit::EnvVar unset("TET_SUITE_ROOT", std::nullopt);
    EXPECT_EQ(kit::stamp(root, "hd"), 0);
    EXPECT_EQ(slurp(root.suite_snapshot("hd")), before);
    EXPECT_EQ(listing(root.suite_dir("hd")), "hbainfo\n");
}

TEST_F(Stamping, RefusesArgumentsItCannotAddress) {
    seal_text(root.common_snapshot(), kCommon);
    const fs::path dir = root.suite_dir("pdiext");
    std::string long_dir = dir.string();
    // Pads the path to exactly 128 characters with slashes before the last component. Repeated
    // slashes still name the same directory, so only the length can be the reason for refusing it.
    // This needs a directory path of at most 128 characters.
    long_dir.insert(long_dir.rfind('/'), 128 - long_dir.size(), '/');
    ASSERT_TRUE(fs::equivalent(long_dir, dir));
    // Without a slash there is no suite name to take; a path too long for
    // the kit names no file.
    for (const std::string& arg : {std::string("pdiext"), long_dir}) {
        EXPECT_EQ(kit::stamp(arg, dir), 0) << arg;
        EXPECT_EQ(listing(dir), "") << arg;
    }
    std::string a0 = "testfileinfo";
    char* argv[] = {a0.data(), nullptr};
    EXPECT_EQ(b_testfileinfo(1, argv), 0);
}

TEST_F(Stamping, FollowsTetSuiteRootWithHostileCharacters) {
    // Built after the fixture's own root, so TET_SUITE_ROOT points here until the test ends.
    kit::KitRoot hostile("it's \"a\" $(touch canary) `touch canary`; touch canary");
    seal_text(hostile.common_snapshot(), kCommon);
    EXPECT_EQ(kit::stamp(hostile, "cdrom"), 0);
    EXPECT_EQ(unseal_text(hostile.suite_snapshot("cdrom")), kReport + "cdrom__\n" + kDrivers);
    // stamp() works in the suite's directory, so a touch run by a shell from the root's name would
    // leave its file there.
    EXPECT_FALSE(fs::exists(hostile.suite_dir("cdrom") / "canary"));
}

// A copy command that fails in any way leaves the suite directory as it
// was: the earlier suite snapshot byte for byte with its permissions, or no
// snapshot where there was none, and no file besides. A copy cut short must
// never be left as the suite's snapshot: unstamped, it would pass the check
// of a suite whose driver has changed.
struct FailedCopy {
    const char* what;
    // Sets the stage in the child process that runs the stamping: false when
    // the machine does not permit it.
    std::function<bool(const fs::path& bin)> stage;
};

// A stand-in for cp, first on PATH, that runs `script`.
bool cp_stand_in(const fs::path& bin, const std::string& script) {
    test_files::spit(bin / "cp", "#!/bin/sh\n" + script);
    fs::permissions(bin / "cp", fs::perms::owner_all);
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    return setenv("PATH", path.c_str(), 1) == 0;
}

// One that copies part of the file and then ends with `end`.
bool partial_cp(const fs::path& bin, const std::string& end) {
    return cp_stand_in(bin, "head -c 100 \"$1\" > \"$2/${1##*/}\"\n" + end + "\n");
}

const FailedCopy kFailedCopies[] = {
    // The real cp on a disk that is full once 100 bytes are written.
    {"file size limit",
     [](const fs::path&) {
         const rlimit limit{100, 100};
         return setrlimit(RLIMIT_FSIZE, &limit) == 0;
     }},
    {"exits 1 after part of the file", [](const fs::path& bin) { return partial_cp(bin, "exit 1"); }},
    {"killed after part of the file", [](const fs::path& bin) { return partial_cp(bin, "kill -9 $$"); }},
    {"exits 0 after part of the file", [](const fs::path& bin) { return partial_cp(bin, "exit 0"); }},
    {"makes a directory and exits 0",
     [](const fs::path& bin) { return cp_stand_in(bin, "mkdir \"$2/${1##*/}\"\n"); }},
    {"cp not found", [](const fs::path&) { return setenv("PATH", "/nonexistent", 1) == 0; }},
};

class StampingFailedCopy : public Stamping {
protected:
    void SetUp() override {
        // Larger than the copies are allowed to get.
        std::string common = kReport;
        for (int i = 0; i < 100; ++i) common += "HBA " + std::to_string(i) + ": adsc\n";
        seal_text(root.common_snapshot(), common + "SYSTEM_\n" + kDrivers);
        fs::create_directory(bin);
    }

    // Stamps `suite` in a child process whose copy fails as `stage` makes it.
    void expect_nothing_changed(const std::function<bool()>& stage, const std::string& suite,
                                bool earlier) {
        const fs::path dir = root.suite_dir(suite);
        const fs::path snapshot = root.suite_snapshot(suite);
        if (earlier) {
            seal_text(snapshot, kReport + davo::snapshot::suite_stamp(suite) + "\n");
            fs::permissions(snapshot, fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read);
        }
        const std::string before = earlier ? slurp(snapshot) : "";
        const auto outcome = forked::run([&] {
            if (!stage()) return 2;
            return kit::stamp(root, suite);
        });
        EXPECT_TRUE(outcome.ok()) << outcome.describe();
        EXPECT_EQ(listing(dir), earlier ? "hbainfo\n" : "");
        if (earlier) {
            EXPECT_EQ(slurp(snapshot), before);
            EXPECT_EQ(fs::status(snapshot).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
    }

    fs::path bin = root.scratch() / "bin";
};

TEST_F(StampingFailedCopy, ChangesNothingInTheSuiteDirectory) {
    for (const auto& copy : kFailedCopies) {
        for (bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(copy.what) + (earlier ? ", earlier snapshot" : ", no snapshot"));
            const std::string suite = earlier ? "tape" : "fdd";
            fs::remove_all(root.suite_dir(suite));
            expect_nothing_changed([&] { return copy.stage(bin); }, suite, earlier);
        }
    }
    // And the copy still works where nothing stands in its way.
    EXPECT_EQ(kit::stamp(root, "tape"), 0);
    EXPECT_EQ(unseal_text(root.suite_snapshot("tape")).substr(0, kReport.size() + 8),
              kReport + "HBA 0: a");
}

// The shell that runs the copy cannot be started: /bin/sh is no program in a
// mount namespace of the child's own.
TEST_F(StampingFailedCopy, ACopyThatCannotBeStartedChangesNothing) {
    for (bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "earlier snapshot" : "no snapshot");
        const std::string suite = earlier ? "hd" : "pdiext";
        const fs::path dir = root.suite_dir(suite);
        const fs::path snapshot = root.suite_snapshot(suite);
        if (earlier) seal_text(snapshot, kReport + "hd_____\n");
        const std::string before = earlier ? slurp(snapshot) : "";
        const auto rc = test_ns::run_with_private_mounts([&] {
            if (mount("/dev/null", "/bin/sh", nullptr, MS_BIND, nullptr) != 0) return 77;
            return kit::stamp(root, suite);
        });
        if (!rc) GTEST_SKIP() << "mount namespaces are not permitted here";
        EXPECT_EQ(*rc, 0);
        EXPECT_EQ(listing(dir), earlier ? "hbainfo\n" : "");
        EXPECT_EQ(earlier ? slurp(snapshot) : "", before);
    }
}

}  // namespace
