#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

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

const std::string kCommon = kReport + "SYSTEM_\n" + kLine1;
const std::string kOtherReport = "CPU: i386\nHBA 0: adsc\n";

// What a front end may find: the driver lines are compared whatever the
// reports hold, and a text that cannot be divided counts as a changed driver.
TEST(CompareSnapshots, ComparesTheDriverLinesWhateverTheReportsHold) {
    const CompareCase cases[] = {
        {"equal once the stamp is restored", kReport + "tape___\n" + kLine1, kCommon, Change::none},
        {"both empty", "", "", Change::none},
        {"the report only", kOtherReport + "tape___\n" + kLine1, kCommon, Change::configuration},
        {"a line more in the report only", kReport + "tape___\n" + kLine1,
         kReport + "Bus: EISA\nSYSTEM_\n" + kLine1, Change::configuration},
        {"a checksum only", kReport + "tape___\n" + kLine2, kCommon, Change::driver},
        {"a driver line more in the common text", kReport + "tape___\n" + kLine1,
         kCommon + kLine2, Change::driver},
        {"a driver line less in the common text", kReport + "tape___\n" + kLine1 + kLine2, kCommon,
         Change::driver},
        {"the report and a checksum", kOtherReport + "tape___\n" + kLine2, kCommon, Change::driver},
        {"a line more in the report and a driver line more", kReport + "tape___\n" + kLine1,
         kReport + "Bus: EISA\nSYSTEM_\n" + kLine1 + kLine2, Change::driver},
        {"first difference at the stamp offset, drivers equal", kReport + "tape___\n" + kLine1,
         kReport + "Bus: EISA\nSYSTEM_\n" + kLine1, Change::configuration},
        {"first difference at the stamp offset, drivers too", kReport + "tape___\n" + kLine1,
         kReport + "Bus: EISA\nSYSTEM_\n" + kLine2, Change::driver},
        {"neither stamp nor marker, the report differs", kOtherReport + kLine1, kCommon,
         Change::driver},
        {"neither stamp nor marker, both texts alike", kReport + "SYSTEX_\n" + kLine1,
         kReport + "SYSTEX_\n" + kLine1, Change::none},
        {"neither stamp nor marker: a new head on an old tail",
         kOtherReport + kLine1.substr(10), kCommon, Change::driver},
        {"another suite's stamp is neither", kReport + "cdrom__\n" + kLine1, kCommon,
         Change::driver},
        {"another suite's stamp and a driver line", kReport + "cdrom__\n" + kLine1,
         kCommon + kLine2, Change::driver},
        {"a common text without the marker", kReport + "tape___\n" + kLine1, kReport + kLine1,
         Change::driver},
        {"the common text ends at the stamp offset", kReport + "tape___\n" + kLine1, kReport,
         Change::driver},
        {"no stamp, the marker: the drivers differ", kReport + "SYSTEM_\n" + kLine2, kCommon,
         Change::driver},
        {"no stamp, the marker: the report differs", kOtherReport + "SYSTEM_\n" + kLine1, kCommon,
         Change::configuration},
        {"no stamp, the marker: both differ", kOtherReport + "SYSTEM_\n" + kLine2, kCommon,
         Change::driver},
        {"no stamp but equal", kCommon, kCommon, Change::none},
        {"a stamp after a marker divides, not the marker",
         "SYSTEM_\n" + kReport + "tape___\n" + kLine1, kCommon, Change::configuration},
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
        const std::string other = kOtherReport + suite_stamp(suite) + "\n";
        EXPECT_EQ(compare_snapshots(other + kLine1, common, suite), Change::configuration) << suite;
        EXPECT_EQ(compare_snapshots(other + kLine2, common, suite), Change::driver) << suite;
    }
}

}  // namespace

namespace {

using davo::snapshot::compare_snapshot_sources;
using davo::snapshot::Comparison;
using davo::snapshot::TextSource;
using davo::snapshot::Unread;

// Hands out `text` at most `most` bytes a call, so that a piece is also
// filled by several short reads.
TextSource source_of(const std::string& text, std::size_t most = SIZE_MAX) {
    return [text, most](unsigned long long at, std::span<unsigned char> out) {
        if (at >= text.size()) return 0L;
        const std::size_t n = std::min({out.size(), static_cast<std::size_t>(text.size() - at), most});
        std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
        return static_cast<long>(n);
    };
}

// The verdict with every piece size from one byte to past the longer text,
// and with short reads: the same whatever the pieces.
void expect_in_every_piece_size(const CompareCase& c, std::string_view suite) {
    const std::size_t longest = std::max(c.suite_text.size(), c.common_text.size());
    for (std::size_t piece = 1; piece <= longest + 8; ++piece) {
        for (std::size_t most : {SIZE_MAX, std::size_t{3}}) {
            const Comparison got = compare_snapshot_sources(source_of(c.suite_text, most),
                                                            source_of(c.common_text, most), suite,
                                                            piece);
            EXPECT_EQ(got.unread, Unread::neither);
            EXPECT_EQ(got.change, c.change) << c.what << ", pieces of " << piece << ", reads of "
                                            << most;
        }
    }
}

// The texts have a 10-byte report, so that with pieces of 8, 9, 10, 11 or
// 12 bytes the stamp at offset 10 is split between two pieces at each of
// its places, and the differences below stand on both sides of a boundary.
TEST(CompareSnapshotPieces, TheVerdictDoesNotDependOnThePieces) {
    const std::string report = "CPU: i486\n";
    const std::string line = "1 6 /a\n";
    const std::string common = report + "SYSTEM_\n" + line;
    const std::string stamped = report + "tape___\n" + line;
    auto changed_at = [](std::string text, std::size_t at) {
        text[at] = static_cast<char>(text[at] ^ 0x20);
        return text;
    };
    std::vector<CompareCase> cases = {
        {"equal once the stamp is restored", stamped, common, Change::none},
        {"the common marker changed at its first byte", stamped, changed_at(common, 10),
         Change::driver},
        {"first difference in the stamp", stamped, changed_at(common, 13), Change::driver},
        {"first difference just before the stamp", stamped, changed_at(common, 9),
         Change::configuration},
        {"common text ends at the stamp offset", stamped, report, Change::driver},
        {"common text ends inside the stamp", stamped, report + "SYS", Change::driver},
        {"suite text ends inside the stamp", report + "tape", common, Change::driver},
        {"suite text ends after the stamp", report + "tape___", common, Change::driver},
        {"common text one byte shorter", stamped, common.substr(0, common.size() - 1),
         Change::driver},
        {"common text one byte longer", stamped, common + "x", Change::driver},
        {"both empty", "", "", Change::none},
        {"suite text empty", "", common, Change::driver},
        {"common text empty", stamped, "", Change::driver},
        {"neither stamp nor marker: the texts differ", report, report + "x", Change::driver},
        {"a line more in the report", stamped, "Bus: EISA\n" + common, Change::configuration},
        {"a line more in the report and a driver line", stamped, "Bus: EISA\n" + common + line,
         Change::driver},
        {"the stamp ends the suite text", report + "tape___", report + "SYSTEM_", Change::none},
        {"a stamp cut short at the end is no stamp", report + "tape__", report + "SYSTEM",
         Change::driver},
    };
    // A difference before the first stamp is one in the report, however
    // far behind it the stamp stands.
    const std::string late = std::string(40, 'r') + "tape___\n" + line;
    cases.push_back({"the stamp far after the first difference", late,
                     changed_at(std::string(40, 'r') + "SYSTEM_\n" + line, 3),
                     Change::configuration});
    // Only the first stamp is turned back: the second one, stamped, differs.
    const std::string twice = report + "tape___\n" + "tape___\n";
    cases.push_back({"the second stamp is text", twice, report + "SYSTEM_\nSYSTEM_\n",
                     Change::driver});
    cases.push_back({"the first stamp behind a text like it", report + "tape__tape___\n",
                     report + "tape__SYSTEM_\n", Change::none});
    // A copy never stamped: its first marker divides it instead, unless the
    // stamp stands further on, however far.
    const std::string unstamped = report + "SYSTEM_\n" + line;
    cases.push_back({"unstamped: a difference after the marker", unstamped,
                     changed_at(unstamped, 20), Change::driver});
    cases.push_back({"unstamped: a difference in the marker", unstamped,
                     changed_at(unstamped, 16), Change::driver});
    cases.push_back({"unstamped: a difference in the report", unstamped,
                     changed_at(unstamped, 9), Change::configuration});
    cases.push_back({"unstamped: the common text longer", unstamped, unstamped + "x",
                     Change::driver});
    // The stamp divides a text that holds a marker before it, however far.
    const std::string stamp_far = "SYSTEM_\n" + std::string(40, 'd') + "tape___\n" + line;
    const std::string marker_far = "x" + std::string(40, 'd') + "SYSTEM_\n" + line;
    cases.push_back({"a stamp far after the marker", stamp_far, marker_far,
                     Change::configuration});
    cases.push_back({"a stamp cut short far after the marker", stamp_far.substr(0, 50), marker_far,
                     Change::driver});
    for (std::size_t at = 0; at < common.size(); ++at) {
        const std::string differs = changed_at(common, at);
        cases.push_back({"a byte changed", stamped, differs,
                         at >= 10 ? Change::driver : Change::configuration});
    }
    for (const auto& c : cases) expect_in_every_piece_size(c, "tape");
}

TEST(CompareSnapshotPieces, ATextThatCannotBeReadIsNamed) {
    const TextSource failing = [](unsigned long long, std::span<unsigned char>) { return -1L; };
    const std::string text = "CPU: i486\nSYSTEM_\n";
    EXPECT_EQ(compare_snapshot_sources(failing, source_of(text), "tape").unread, Unread::suite);
    EXPECT_EQ(compare_snapshot_sources(source_of(text), failing, "tape").unread, Unread::common);
    // A failure after the first pieces is one as well.
    bool once = false;
    const TextSource later = [&](unsigned long long, std::span<unsigned char> out) {
        if (once) return -1L;
        once = true;
        std::fill(out.begin(), out.end(), 'x');
        return static_cast<long>(out.size());
    };
    EXPECT_EQ(compare_snapshot_sources(source_of(std::string(64, 'x')), later, "tape", 4).unread,
              Unread::common);
    // And so is a suite text read on for a stamp behind the first difference.
    once = false;
    const TextSource unstamped_then_failing = [&](unsigned long long, std::span<unsigned char> out) {
        if (once) return -1L;
        once = true;
        // A whole first piece, so that the difference is settled at once.
        const std::string head = "SYSTEM_\n" + std::string(14, 'x');
        const std::size_t n = std::min(out.size(), head.size());
        std::copy_n(head.begin(), n, out.begin());
        return static_cast<long>(n);
    };
    EXPECT_EQ(compare_snapshot_sources(unstamped_then_failing, source_of("SYSTEM_\nyyyyyyyy"), "tape", 16)
                  .unread,
              Unread::suite);
}

}  // namespace
