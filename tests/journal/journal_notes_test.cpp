// The forward pass over a journal copy, without running unc_read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_host.hpp"
#include "journal/journal.hpp"
#include "short_reads.hpp"
#include "tet_journal.hpp"
#include "test_files.hpp"

namespace {

using davo::journal::examine_copy;
using davo::kMaxLine;
using davo::journal::Outcome;
using davo::journal::Suite;
using short_reads::ReadSeam;
using tet::Result;

// MAN_HOT_01 is the first name looked for in the manual suite and TAPE_PASS_THRU_04 in the tape
// suite. A copy without that name ends as no_first_name, while missing later names still count as
// examined.
constexpr std::string_view kHot = "MAN_HOT_01";
constexpr std::string_view kErase = "TAPE_PASS_THRU_04";
constexpr std::string_view kFileMarks = "TAPE_SFB_01";
constexpr std::string_view kBlocks = "TAPE_SBB_01";
constexpr std::string_view kCallerText = "left by the caller";

struct Examined {
    Outcome outcome;
    std::string text;
    std::vector<std::string> filed;  // what make_gennote was handed, in order
};

// A note record as a caller passes it: some text of its own and a filled tail.
gennote callers_note() {
    gennote note;
    // The whole record is filled, not just the text, so two records from this function are equal
    // byte for byte and can be compared with memcmp.
    std::memset(&note, '#', sizeof note);
    std::memcpy(note.text, kCallerText.data(), kCallerText.size());
    note.text[kCallerText.size()] = '\0';
    return note;
}

class ExamineCopy : public testing::Test {
protected:
    void SetUp() override { fake_host::reset(); }

    // Runs one pass over a scratch copy of the journal, starting from a fresh caller's record. The
    // record is a member, so a test can still look at its raw bytes afterwards; the returned text
    // stops at the first NUL.
    Examined examine(std::string_view journal, Suite suite) {
        davo::Fd fd = short_reads::open_copy(dir_, journal);
        // An ASSERT would not compile here, since it returns without a value from a function that
        // must return one.
        EXPECT_TRUE(fd);
        note_ = callers_note();
        // Only the list of notes is cleared. An answer set through note_answer stays in force,
        // which lets a test choose it before calling examine.
        fake_host::record().notes.clear();
        Outcome outcome = examine_copy(fd.get(), suite, note_, make_gennote);
        return {outcome, note_.text, fake_host::record().notes};
    }

    test_files::ScratchDir dir_;
    gennote note_{};
};

struct ManualCase {
    const char* what;
    std::string journal;
    bool noted;
};

TEST_F(ExamineCopy, ManualSuiteNotesHotPlugAfterEightPassedResults) {
    using tet::info;
    using tet::passes;
    using tet::results;
    using tet::tc_start;
    using tet::test_case;
    using tet::with;
    // After the line with the test name, the next line must not report UNSUPPORTED and the first
    // eight result lines must all be PASS. A failure at index 7 is the eighth result and prevents
    // the note; one at index 8 is the ninth and is not looked at. Lines of other kinds in between
    // are passed over. The next line also counts if it is itself a result: with eight results
    // directly after the name, skipping it would leave only seven.
    const ManualCase cases[] = {
        {"exactly eight passed", tet::header() + test_case(1, kHot, passes(8)), true},
        {"UNSUPPORTED on the next line, eight passed after it",
         tet::header() + tc_start(1, kHot) + info(1, 0, "UNSUPPORTED: no hot-plug controller") +
             results(1, passes(8)),
         false},
        {"the copy ends at the test's line", tet::header() + tc_start(1, kHot), false},
        {"seven passed, then the end", tet::header() + test_case(1, kHot, passes(7)), false},
        {"ten results, the ninth failing",
         tet::header() + test_case(1, kHot, with(passes(10), 8, Result::fail)), true},
        {"the first of eight failing", tet::header() + test_case(1, kHot, with(passes(8), 0, Result::fail)),
         false},
        {"the eighth of eight failing",
         tet::header() + test_case(1, kHot, with(passes(8), 7, Result::unresolved)), false},
        {"an UNSUPPORTED result later on",
         tet::header() + test_case(1, kHot, with(passes(8), 3, Result::unsupported)), false},
        {"the line after the test's line is the first result",
         tet::header() + tc_start(1, kHot) + results(1, passes(8)), true},
        {"the eight results may span test cases",
         tet::header() + test_case(1, kHot, passes(5)) + test_case(2, "MAN_LED_01", passes(3)), true},
        {"results before the test's line do not count",
         tet::header() + test_case(1, "MAN_SCSI_01", passes(8)) + test_case(2, kHot, passes(7)), false},
        {"PASS outside result lines does not count",
         tet::header() + tc_start(1, kHot) + info(1, 1, "PASS") + info(1, 2, "PASS") + info(1, 3, "PASS") +
             info(1, 4, "PASS") + info(1, 5, "PASS") + info(1, 6, "PASS") + info(1, 7, "PASS") +
             info(1, 8, "PASS"),
         false},
        {"a longer name that begins with the test name",
         tet::header() + test_case(1, "MAN_HOT_01A", passes(8)), true},
    };
    for (const auto& c : cases) {
        auto r = examine(c.journal, Suite::manual);
        EXPECT_EQ(r.outcome, Outcome::examined) << c.what;
        // Once the name is found the caller's text is replaced in either case, by the note or by
        // an empty string.
        EXPECT_EQ(r.text, c.noted ? tet::kHotPlugNote : "") << c.what;
        EXPECT_TRUE(r.filed.empty()) << c.what << ": the manual note is never filed";
    }
}

struct TapeCase {
    const char* what;
    std::string journal;
    std::vector<std::string> filed;
};

TEST_F(ExamineCopy, TapeSuiteFilesANoteForEachUnsupportedOperation) {
    using tet::info;
    using tet::result;
    using tet::tc_end;
    using tet::tc_start;
    using tet::test_case;
    const Result pass = Result::pass, unsupported = Result::unsupported;
    const std::string erase(tet::kEraseNote), marks(tet::kFileMarksNote), blocks(tet::kBlocksNote);
    // The pass only moves forward: find a name, take the first result line after it, then look for
    // the next name from there. With blocks journaled before file marks, the search for
    // TAPE_SFB_01 runs past the blocks test, which is then never found, so only the file marks
    // note is filed. When the erase test has no result of its own, it takes the one of the file
    // marks test; that test's name has gone by then, and the search runs to the end of the copy.
    const TapeCase cases[] = {
        {"all three unsupported",
         tet::header() + test_case(1, kErase, {unsupported}) + test_case(2, kFileMarks, {unsupported}) +
             test_case(3, kBlocks, {unsupported}),
         {erase, marks, blocks}},
        {"none unsupported",
         tet::header() + test_case(1, kErase, {pass}) + test_case(2, kFileMarks, {Result::fail}) +
             test_case(3, kBlocks, {Result::unresolved}),
         {}},
        {"only skipping file marks unsupported",
         tet::header() + test_case(1, kErase, {pass}) + test_case(2, kFileMarks, {unsupported}) +
             test_case(3, kBlocks, {pass}),
         {marks}},
        {"only skipping blocks unsupported",
         tet::header() + test_case(1, kErase, {pass}) + test_case(2, kFileMarks, {pass}) +
             test_case(3, kBlocks, {unsupported}),
         {blocks}},
        {"TAPE_SFB_01 only before the erase test's result",
         tet::header() + tc_start(1, kErase) + info(1, 1, "TAPE_SFB_01 runs next") +
             result(1, 1, unsupported) + tc_end(1) + test_case(2, kBlocks, {unsupported}),
         {erase}},
        {"skipping blocks journaled before skipping file marks",
         tet::header() + test_case(1, kErase, {pass}) + test_case(2, kBlocks, {unsupported}) +
             test_case(3, kFileMarks, {unsupported}),
         {marks}},
        {"a test's result is the first result line after its line, whoever's",
         tet::header() + tc_start(1, kErase) + tc_end(1) + test_case(2, kFileMarks, {unsupported}) +
             test_case(3, kBlocks, {unsupported}),
         {erase}},
        {"the copy ends before the erase test's result", tet::header() + tc_start(1, kErase), {}},
        {"the later tests missing", tet::header() + test_case(1, kErase, {unsupported}), {erase}},
    };
    for (const auto& c : cases) {
        auto r = examine(c.journal, Suite::tape);
        EXPECT_EQ(r.outcome, Outcome::examined) << c.what;
        EXPECT_EQ(r.filed, c.filed) << c.what;
        // Each note overwrites the one before, so the record keeps the last one filed, or an empty
        // text if there was none.
        EXPECT_EQ(r.text, c.filed.empty() ? "" : c.filed.back()) << c.what;
    }
}

// The pass ends at the last operation's result: what follows it, another
// test's UNSUPPORTED result or a read that fails, changes nothing.
TEST_F(ExamineCopy, TapeSuiteReadsNoFurtherThanTheLastOperationsResult) {
    using tet::test_case;
    const Result unsupported = Result::unsupported;
    const std::string erase(tet::kEraseNote), blocks(tet::kBlocksNote);
    // Up to the last operation's result line, padded to fill the reader's
    // buffer exactly: the read that fails is the next fill's.
    std::string known = test_case(1, kErase, {unsupported}) + test_case(2, kFileMarks, {Result::pass}) +
                        tet::tc_start(3, kBlocks) + tet::result(3, 1, unsupported);
    const std::string unpadded = tet::header() + tet::info(1, 0, "") + known;
    ASSERT_LT(unpadded.size(), davo::kLineBuffer);
    known = tet::header() + tet::info(1, 0, std::string(davo::kLineBuffer - unpadded.size(), '.')) + known;
    ASSERT_EQ(known.size(), davo::kLineBuffer);
    const std::string later = tet::tc_end(3) + test_case(4, "TAPE_LATER_01", {unsupported, unsupported});
    for (const bool read_fails : {false, true}) {
        SCOPED_TRACE(read_fails ? "a read that fails after the last result" : "later results");
        ReadSeam seam(65536, read_fails ? known.size() : ReadSeam::kNever);
        auto r = examine(known + later, Suite::tape);
        EXPECT_EQ(r.outcome, Outcome::examined);
        EXPECT_EQ(r.filed, (std::vector<std::string>{erase, blocks}));
        EXPECT_EQ(r.text, blocks);
    }
}

// A line ends at its first NUL byte, as the kit's C string reader reads it:
// what stands after the NUL is neither a result's name nor a test name.
TEST_F(ExamineCopy, ALineEndsAtItsNulByte) {
    using namespace std::string_literals;
    const std::string erase(tet::kEraseNote);
    const std::string start = "10|1 /ts/TAPE_PASS_THRU_04/tape_pass_thru_04 13:40:04|TC Start\n";
    const struct {
        const char* what;
        std::string journal;
        Suite suite;
        Outcome outcome;
        std::vector<std::string> filed;
        std::string text;
    } cases[] = {
        {"PASS, then UNSUPPORTED after a NUL", tet::header() + start + "220|1 1 0 13:40:05|PASS\0UNSUPPORTED\n"s,
         Suite::tape, Outcome::examined, {}, ""},
        {"UNSUPPORTED before a NUL", tet::header() + start + "220|1 1 2 13:40:05|UNSUPPORTED\0PASS\n"s,
         Suite::tape, Outcome::examined, {erase}, erase},
        {"the test name after a NUL", tet::header() + "10|1 /ts/\0TAPE_PASS_THRU_04 13:40:04\n"s +
             "220|1 1 2 13:40:05|UNSUPPORTED\n", Suite::tape, Outcome::no_first_name, {},
         std::string(kCallerText)},
        {"the hot-plug test's next line with UNSUPPORTED after a NUL",
         tet::header() + "10|1 /ts/MAN_HOT_01/man_hot_01 13:40:04|TC Start\n" +
             "520|1 0 0 1 1|\0UNSUPPORTED\n"s + tet::results(1, tet::passes(8)),
         Suite::manual, Outcome::examined, {}, std::string(tet::kHotPlugNote)},
    };
    for (const auto& c : cases) {
        auto r = examine(c.journal, c.suite);
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        EXPECT_EQ(r.filed, c.filed) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
    }
}

TEST_F(ExamineCopy, StopsWhenANoteIsRefused) {
    const std::string journal = tet::header() + tet::test_case(1, kErase, {Result::unsupported}) +
                                tet::test_case(2, kFileMarks, {Result::unsupported}) +
                                tet::test_case(3, kBlocks, {Result::unsupported});
    const std::string all[] = {std::string(tet::kEraseNote), std::string(tet::kFileMarksNote),
                               std::string(tet::kBlocksNote)};
    for (std::size_t refused = 0; refused < 3; ++refused) {
        // The callback gets the 0-based index of the note. With refused at 1, the erase note is
        // accepted, the file marks note is refused and the blocks note is never offered.
        fake_host::record().note_answer = [refused](std::size_t n) { return n == refused ? 1 : 0; };
        auto r = examine(journal, Suite::tape);
        EXPECT_EQ(r.outcome, Outcome::note_refused) << refused;
        // The refused note is part of the list because it was handed over before the answer came,
        // hence the + 1.
        EXPECT_EQ(r.filed, std::vector<std::string>(all, all + refused + 1)) << refused;
        EXPECT_EQ(r.text, all[refused]) << refused;
    }
}

struct MissingCase {
    const char* what;
    Suite suite;
    std::string journal;
};

TEST_F(ExamineCopy, LeavesTheWholeRecordAloneWithoutTheFirstTestName) {
    // Without the first name the text is not even emptied, which tells this outcome apart from a
    // test that was found but earned no note. Since the search needs the full name in the same
    // case, MAN_HOT_0 and man_hot_01 do not match. For tape, the later names do not count until
    // the first has been found.
    const MissingCase cases[] = {
        {"empty copy, manual", Suite::manual, ""},
        {"empty copy, tape", Suite::tape, ""},
        {"other tests only", Suite::manual, tet::header() + tet::test_case(1, "MAN_LED_01", tet::passes(8))},
        {"names are case-sensitive", Suite::manual, tet::header() + tet::test_case(1, "man_hot_01", tet::passes(8))},
        {"a shorter name", Suite::manual, tet::header() + tet::test_case(1, "MAN_HOT_0", tet::passes(8))},
        {"later tape tests without the first", Suite::tape,
         tet::header() + tet::test_case(1, kFileMarks, {Result::unsupported}) +
             tet::test_case(2, kBlocks, {Result::unsupported})},
    };
    const gennote before = callers_note();
    for (const auto& c : cases) {
        auto r = examine(c.journal, c.suite);
        EXPECT_EQ(r.outcome, Outcome::no_first_name) << c.what;
        EXPECT_EQ(std::memcmp(&note_, &before, sizeof note_), 0) << c.what;
        EXPECT_TRUE(r.filed.empty()) << c.what;
    }
}

TEST_F(ExamineCopy, WritesOnlyTheTextAndItsNul) {
    examine(tet::header() + tet::test_case(1, kHot, {Result::fail}), Suite::manual);
    EXPECT_EQ(note_.text[0], '\0');
    for (std::size_t i = 1; i < sizeof note_.text; ++i) {
        // An empty text costs a single byte: index 0 becomes NUL, while the rest of the caller's
        // text, its old NUL and the fill behind it stay as they were.
        const char was = i < kCallerText.size() ? kCallerText[i] : i == kCallerText.size() ? '\0' : '#';
        EXPECT_EQ(note_.text[i], was) << i;
    }

    examine(tet::header() + tet::test_case(1, kErase, {Result::pass}) + tet::test_case(2, kFileMarks, {Result::pass}) +
                tet::test_case(3, kBlocks, {Result::unsupported}),
            Suite::tape);
    const std::size_t end = tet::kBlocksNote.size();
    EXPECT_EQ(std::string_view(note_.text, end), tet::kBlocksNote);
    EXPECT_EQ(note_.text[end], '\0');
    // The blocks note has 55 characters and the caller's text only 18, so whatever follows the new
    // NUL must still be fill.
    for (std::size_t i = end + 1; i < sizeof note_.text; ++i) EXPECT_EQ(note_.text[i], '#') << i;
}

// A line longer than 8191 characters is examined as several lines: text
// that begins a later piece is read as the start of a line.
TEST_F(ExamineCopy, ExaminesALongLineInPiecesOf8191Characters) {
    struct Case {
        std::size_t before;  // characters of the long line before "220|"
        bool read_as_result;
    };
    // The second piece starts at character 8191, counting from 0. With 8191 characters in front,
    // it begins with "220|" and is taken as the erase test's result. With 8190 the first "2" stays
    // behind in the first piece, and with 8192 a dot comes before the code, so neither is a result
    // line. With 16382 the third piece begins with the code.
    const Case cases[] = {
        {kMaxLine - 1, false}, {kMaxLine, true}, {kMaxLine + 1, false}, {2 * kMaxLine, true},
    };
    for (const auto& c : cases) {
        auto r = examine(tet::header() + tet::tc_start(1, kErase) + tet::long_info(c.before) +
                             tet::result(1, 1, Result::unsupported),
                         Suite::tape);
        EXPECT_EQ(r.outcome, Outcome::examined) << c.before;
        EXPECT_EQ(r.filed.size(), c.read_as_result ? 1u : 0u) << c.before;
    }
}

TEST_F(ExamineCopy, FindsNoNameCutByAPieceBoundary) {
    struct Case {
        std::size_t before;  // characters of the line before the name
        Outcome outcome;
    };
    // The name has 10 characters. After 8181 others it just fills the first piece; after 8182 its
    // last character moves to the second piece and neither piece holds the whole name. That lasts
    // up to 8190, and from 8191 on the name lies whole in the second piece.
    const Case cases[] = {
        {kMaxLine - kHot.size(), Outcome::examined},
        {kMaxLine - kHot.size() + 1, Outcome::no_first_name},
        {kMaxLine - 1, Outcome::no_first_name},
        {kMaxLine, Outcome::examined},
    };
    for (const auto& c : cases) {
        auto r = examine(tet::long_info(c.before) + std::string(kHot) + "\n" + tet::results(1, tet::passes(8)),
                         Suite::manual);
        EXPECT_EQ(r.outcome, c.outcome) << c.before;
    }
}

// A test line of exactly 8191 characters leaves its newline as the line that
// follows it, so an UNSUPPORTED line after it is no longer the next line.
TEST_F(ExamineCopy, TheNewlineOfAFullBufferIsTheNextLine) {
    // The name line has this many characters before its newline. At 8190 the newline still fits,
    // the UNSUPPORTED line comes next and there is no note. At 8191 the newline becomes a piece of
    // its own and counts as the next line; the UNSUPPORTED line is then passed over as an ordinary
    // line, and the eight passes earn the note.
    for (std::size_t length : {kMaxLine - 1, kMaxLine}) {
        const std::string name_line = tet::long_info(length - kHot.size()) + std::string(kHot) + "\n";
        auto r = examine(name_line + tet::info(1, 0, "UNSUPPORTED: no hot-plug controller") +
                             tet::results(1, tet::passes(8)),
                         Suite::manual);
        EXPECT_EQ(r.outcome, Outcome::examined) << length;
        EXPECT_EQ(r.text, length == kMaxLine ? tet::kHotPlugNote : "") << length;
    }
}

TEST_F(ExamineCopy, AReadErrorIsAFailure) {
    // The erase test's line lies in the first buffer fill, its result in a later one.
    const std::string journal = tet::header() + tet::tc_start(1, kErase) + tet::info(1, 1, std::string(9000, '.')) +
                                tet::result(1, 1, Result::unsupported);
    {
        // The name is found in the first fill, so the text has already been emptied when the next
        // read fails. Had the copy simply ended there, the outcome would be examined; the error
        // must not be taken for the end.
        ReadSeam seam(65536, davo::kLineBuffer);
        auto r = examine(journal, Suite::tape);
        EXPECT_EQ(r.outcome, Outcome::read_failed);
        EXPECT_EQ(r.text, "");
        EXPECT_TRUE(r.filed.empty());
    }
    {
        // Here the first read fails, so the name is never seen and the caller's text survives.
        ReadSeam seam(65536, 0);
        auto r = examine(journal, Suite::tape);
        EXPECT_EQ(r.outcome, Outcome::read_failed);
        EXPECT_EQ(r.text, kCallerText) << "the first test name was never found";
    }
}

}  // namespace
