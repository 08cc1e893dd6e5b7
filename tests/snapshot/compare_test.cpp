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

const std::string kReport = "CPU: i486\nHBA 0: adsc\n";
const std::string kLine1 = "3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n";
const std::string kLine2 = "4294967295 0 /etc/conf/pack.d/qrs/Driver.o\n";

TEST(CompareSnapshots, ClassifiesTheFirstDifferenceByTheStampOffset) {
    const std::string common = kReport + "SYSTEM_\n" + kLine1;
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
        {"no stamp, the marker: a difference after it is a driver's", kReport + "SYSTEM_\n" + kLine2,
         common, Change::driver},
        {"no stamp, the marker: a difference before it is the report's",
         "CPU: i386\nHBA 0: adsc\nSYSTEM_\n" + kLine2, common, Change::configuration},
        {"no stamp, the marker: a difference at it is the report's", kReport + "SYSTEM_\n" + kLine1,
         kReport + "Bus: EISA\nSYSTEM_\n" + kLine1, Change::configuration},
        {"neither stamp nor marker: every difference is in the report", kReport + "SYSTEX_\n" + kLine2,
         kReport + "SYSTEX_\n" + kLine1, Change::configuration},
        {"a stamp after the marker counts, not the marker", kReport + "SYSTEM_\n" + kLine2 + "tape___\n",
         common + "SYSTEM_\n", Change::configuration},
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
    EXPECT_EQ(compare_snapshots(std::string("a\0c\n", 4) + "hd_____\n", common, "hd"),
              Change::configuration);
    EXPECT_EQ(compare_snapshots(std::string("a\0b\n", 4) + "hd_____\n", common, "hd"),
              Change::none);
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

namespace {

using davo::snapshot::compare_snapshot_sources;
using davo::snapshot::Comparison;
using davo::snapshot::TextSource;
using davo::snapshot::Unread;

// Hands out `text` at most `most` bytes a call, so that a piece is also
// filled by several short reads.
TextSource source_of(const std::string& text, std::size_t most = SIZE_MAX) {
    return [text, at = std::size_t{0}, most](std::span<unsigned char> out) mutable {
        const std::size_t n = std::min({out.size(), text.size() - at, most});
        std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
        at += n;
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
        {"first difference at the stamp offset", stamped, changed_at(common, 10),
         Change::configuration},
        {"first difference in the stamp", stamped, changed_at(common, 13), Change::driver},
        {"first difference just before the stamp", stamped, changed_at(common, 9),
         Change::configuration},
        {"common text ends at the stamp offset", stamped, report, Change::configuration},
        {"common text ends inside the stamp", stamped, report + "SYS", Change::driver},
        {"suite text ends inside the stamp", report + "tape", common, Change::configuration},
        {"suite text ends after the stamp", report + "tape___", common, Change::driver},
        {"common text one byte shorter", stamped, common.substr(0, common.size() - 1),
         Change::driver},
        {"common text one byte longer", stamped, common + "x", Change::driver},
        {"both empty", "", "", Change::none},
        {"suite text empty", "", common, Change::configuration},
        {"common text empty", stamped, "", Change::configuration},
        {"no stamp: the end of the suite text is in the report", report, report + "x",
         Change::configuration},
        {"the stamp ends the suite text", report + "tape___", report + "SYSTEM_", Change::none},
        {"a stamp cut short at the end is no stamp", report + "tape__", report + "SYSTEM",
         Change::configuration},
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
    cases.push_back({"unstamped: a difference at the marker", unstamped,
                     changed_at(unstamped, 10), Change::configuration});
    cases.push_back({"unstamped: the common text longer", unstamped, unstamped + "x",
                     Change::driver});
    const std::string stamp_far = unstamped + std::string(40, 'd') + "tape___\n";
    cases.push_back({"a stamp far after the marker", stamp_far,
                     changed_at(unstamped, 20) + std::string(40, 'd') + "SYSTEM_\n",
                     Change::configuration});
    cases.push_back({"a stamp cut short far after the marker", stamp_far.substr(0, stamp_far.size() - 3),
                     changed_at(unstamped, 20) + std::string(40, 'd') + "SYSTEM_\n",
                     Change::driver});
    for (std::size_t at = 0; at < common.size(); ++at) {
        const std::string differs = changed_at(common, at);
        cases.push_back({"a byte changed", stamped, differs,
                         at > 10 ? Change::driver : Change::configuration});
    }
    for (const auto& c : cases) expect_in_every_piece_size(c, "tape");
}

TEST(CompareSnapshotPieces, ATextThatCannotBeReadIsNamed) {
    const TextSource failing = [](std::span<unsigned char>) { return -1L; };
    const std::string text = "CPU: i486\nSYSTEM_\n";
    EXPECT_EQ(compare_snapshot_sources(failing, source_of(text), "tape").unread, Unread::suite);
    EXPECT_EQ(compare_snapshot_sources(source_of(text), failing, "tape").unread, Unread::common);
    // A failure after the first pieces is one as well.
    bool once = false;
    const TextSource later = [&](std::span<unsigned char> out) {
        if (once) return -1L;
        once = true;
        std::fill(out.begin(), out.end(), 'x');
        return static_cast<long>(out.size());
    };
    EXPECT_EQ(compare_snapshot_sources(source_of(std::string(64, 'x')), later, "tape", 4).unread,
              Unread::common);
    // And so is a suite text read on for a stamp behind the first difference.
    once = false;
    const TextSource unstamped_then_failing = [&](std::span<unsigned char> out) {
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
