/*
 * Seals a common snapshot, stamps it for a suite and unseals the suite's copy to compare the text.
 * Every test starts with a fresh KitRoot, as the fixture is built anew for each. The operation
 * returns 0 even where it does nothing, so the tests judge it by the files it leaves behind.
 */
#include <gtest/gtest.h>

#include "kit_fixture.hpp"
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

}  // namespace
