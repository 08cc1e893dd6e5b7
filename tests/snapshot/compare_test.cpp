/*
 * Pins how two snapshot texts are compared and how the stamp that marks a suite's text is formed.
 * The suite's stamp is first turned back into SYSTEM_, then the first differing byte decides: up
 * to and including the stamp's offset it is a configuration change, beyond it a driver change.
 * Without a stamp any difference counts as configuration.
 */
#include <gtest/gtest.h>

#include "snapshot/snapshot.hpp"

namespace {

using davo::snapshot::Change;
using davo::snapshot::compare_snapshots;
using davo::snapshot::suite_stamp;

// The fixed width matches SYSTEM_, so swapping one for the other keeps all offsets. Longer names
// are cut, as "pdiextra" to "pdiextr", and an empty name gives seven underscores.
TEST(SuiteStamp, PadsOrCutsTheNameToSevenCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"cdrom", "cdrom__"}, {"fdd", "fdd____"},     {"hd", "hd_____"},
        {"mtest", "mtest__"}, {"pdiext", "pdiext_"},  {"precert", "precert"},
        {"tape", "tape___"},  {"", "_______"},        {"pdiextra", "pdiextr"},
    };
    for (auto [suite, stamp] : cases) EXPECT_EQ(suite_stamp(suite), stamp) << suite;
}

struct CompareCase {
    const char* what;
    std::string suite_text;
    std::string common_text;
    Change change;
};

// These 22 bytes put the stamp at offset 22 and the first driver line at offset 30 in the cases
// below.
const std::string kReport = "CPU: i486\nHBA 0: adsc\n";
// The two driver lines differ in their first character, so exchanging them makes a difference
// right at offset 30.
const std::string kLine1 = "3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n";
const std::string kLine2 = "4294967295 0 /etc/conf/pack.d/qrs/Driver.o\n";

TEST(CompareSnapshots, ClassifiesTheFirstDifferenceByTheStampOffset) {
    const std::string common = kReport + "SYSTEM_\n" + kLine1;
    // With the stamp at 22, "i386" differs at offset 6 and is a configuration change, as is "Bus"
    // against the restored "SYSTEM_" at 22 itself. "SXSTEM_" differs at 23 and is already a driver
    // change. In the last case only the first "tape___" is restored; restoring the second would
    // leave the texts unequal.
    const CompareCase cases[] = {
        {"equal once the stamp is restored", kReport + "tape___\n" + kLine1, common, Change::none},
        {"both empty", "", "", Change::none},
        {"a checksum changed", kReport + "tape___\n" + kLine2, common, Change::driver},
        {"a driver line more in the common text", kReport + "tape___\n" + kLine1,
         common + kLine2, Change::driver},
        {"a driver line less in the common text", kReport + "tape___\n" + kLine1 + kLine2, common,
         Change::driver},
        {"the report changed", "CPU: i386\nHBA 0: adsc\ntape___\n" + kLine1, common,
         Change::configuration},
        {"the report changed and a driver too", "CPU: i386\nHBA 0: adsc\ntape___\n" + kLine2,
         common, Change::configuration},
        {"first difference at the stamp offset", kReport + "tape___\n" + kLine1,
         kReport + "Bus: EISA\nSYSTEM_\n" + kLine1, Change::configuration},
        {"common text ends at the stamp offset", kReport + "tape___\n" + kLine1, kReport,
         Change::configuration},
        {"first difference one past the stamp offset", kReport + "tape___\n",
         kReport + "SXSTEM_\n", Change::driver},
        {"no stamp: every difference is in the report", kReport + "SYSTEM_\n" + kLine2, common,
         Change::configuration},
        {"no stamp but equal", common, common, Change::none},
        {"another suite's stamp is no stamp", kReport + "cdrom__\n" + kLine1, common,
         Change::configuration},
        {"the first occurrence of the stamp counts", "tape___\n" + kReport + "tape___\n" + kLine1,
         "SYSTEM_\n" + kReport + "tape___\n" + kLine1, Change::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_snapshots(c.suite_text, c.common_text, "tape"), c.change) << c.what;
}

TEST(CompareSnapshots, ComparesEveryByte) {
    // NUL bytes are data like any other.
    const std::string common = std::string("a\0b\n", 4) + "SYSTEM_\n";
    // The explicit length keeps the NUL in the string. The texts differ at offset 2, behind the
    // NUL and before the stamp at 4, so a comparison that ended at a NUL would miss it.
    EXPECT_EQ(compare_snapshots(std::string("a\0c\n", 4) + "hd_____\n", common, "hd"),
              Change::configuration);
    EXPECT_EQ(compare_snapshots(std::string("a\0b\n", 4) + "hd_____\n", common, "hd"),
              Change::none);
    // Thirteen bytes: four of report, eight of stamp line and a final NUL. That extra byte at
    // offset 12 lies past the stamp, so it is a driver change.
    EXPECT_EQ(compare_snapshots(std::string("a\0b\nhd_____\n\0", 13), common, "hd"),
              Change::driver);
}

TEST(CompareSnapshots, UsesTheStampOfTheSuite) {
    const std::string common = kReport + "SYSTEM_\n" + kLine1;
    for (std::string suite : {"cdrom", "fdd", "hd", "mtest", "pdiext", "precert", "tape"}) {
        const std::string stamped = kReport + suite_stamp(suite) + "\n";
        EXPECT_EQ(compare_snapshots(stamped + kLine1, common, suite), Change::none) << suite;
        EXPECT_EQ(compare_snapshots(stamped + kLine2, common, suite), Change::driver) << suite;
    }
}

}  // namespace
