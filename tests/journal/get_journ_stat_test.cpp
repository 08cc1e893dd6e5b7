// get_journ_stat end to end, with a stand-in unc_read on PATH.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "davororuriv.h"
#include "fake_host.hpp"
#include "host/syscalls.hpp"
#include "short_reads.hpp"
#include "tet_journal.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::slurp;
using test_files::spit;

// Suite numbers as get_journ_stat takes them: 4 reads the journal under "mtest", 7 the one under
// "tape".
constexpr int kManual = 4;
constexpr int kTape = 7;
constexpr std::string_view kCallerText = "left by the caller";

const fs::path kTestDir = DAVO_JOURNAL_TEST_DIR;

std::string fixture(std::string_view name) { return slurp(kTestDir / "data" / name); }

// Puts the stand-in unc_read first on PATH and logs its calls.
class GetJournStat : public testing::Test {
protected:
    void SetUp() override {
        fake_host::reset();
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        set_path((kTestDir / "bin").string() + ":" + saved_path_);
        setenv("FAKE_UNC_READ_LOG", log_.c_str(), 1);
        unsetenv("FAKE_UNC_READ_FAIL");
        // The record gets a recognisable fill and a caller's text, and before_ keeps a snapshot of
        // it. The extra byte in the copy is the literal's NUL. note_untouched then compares the
        // whole record, so a write outside the text shows as well.
        std::memset(&note_, '#', sizeof note_);
        std::memcpy(note_.text, kCallerText.data(), kCallerText.size() + 1);
        before_ = note_;
    }
    void TearDown() override {
        set_path(saved_path_);
        unsetenv("FAKE_UNC_READ_LOG");
        unsetenv("FAKE_UNC_READ_FAIL");
    }

    static void set_path(const std::string& p) { setenv("PATH", p.c_str(), 1); }

    fs::path results_dir(const fs::path& root, std::string_view suite) const {
        return root / suite / "results" / "0001e";
    }
    fs::path journal(const fs::path& root, std::string_view suite) const {
        return results_dir(root, suite) / "journal";
    }
    fs::path copy(const fs::path& root, std::string_view suite) const {
        return results_dir(root, suite) / "_tmp";
    }
    void put_journal(const fs::path& root, std::string_view suite, std::string_view text) const {
        fs::create_directories(results_dir(root, suite));
        spit(journal(root, suite), text);
    }
    std::string unc_read_calls() const { return fs::exists(log_) ? slurp(log_) : ""; }
    // The brackets mark where each argument starts and ends, so a path split at a space would give
    // a different line. Comparing the whole log with this one line also rules out a second call.
    std::string call_line(const fs::path& root, std::string_view suite) const {
        return "2 [" + journal(root, suite).string() + "] [" + copy(root, suite).string() + "]\n";
    }
    bool note_untouched() const { return std::memcmp(&note_, &before_, sizeof note_) == 0; }

    // Members are initialised in declaration order, so both scratch directories must stay above
    // root_ and log_, which are built from them. The log has a directory of its own, so it does
    // not appear in a listing of root_.
    test_files::ScratchDir logs_;
    test_files::ScratchDir dir_;
    const fs::path root_ = dir_.path();
    const fs::path log_ = logs_ / "unc_read.log";
    std::string saved_path_;
    gennote note_{};
    gennote before_{};
};

TEST_F(GetJournStat, ManualJournalWithHotPlugSupported) {
    put_journal(root_, "mtest", fixture("mtest_hot_supported.jnl"));
    EXPECT_EQ(get_journ_stat(root_.c_str(), &note_, kManual), 0);
    EXPECT_EQ(std::string(note_.text), tet::kHotPlugNote);
    // The manual suite hands its note back only through the caller's record; the tape suite also
    // files each note with make_gennote.
    EXPECT_TRUE(fake_host::record().notes.empty());
    EXPECT_EQ(unc_read_calls(), call_line(root_, "mtest"));
    EXPECT_FALSE(fs::exists(copy(root_, "mtest")));
    EXPECT_EQ(slurp(journal(root_, "mtest")), fixture("mtest_hot_supported.jnl"));
}

TEST_F(GetJournStat, TapeJournalWithAllThreeUnsupported) {
    put_journal(root_, "tape", fixture("tape_all_unsupported.jnl"));
    EXPECT_EQ(get_journ_stat(root_.c_str(), &note_, kTape), 0);
    const std::vector<std::string> filed = {std::string(tet::kEraseNote), std::string(tet::kFileMarksNote),
                                            std::string(tet::kBlocksNote)};
    EXPECT_EQ(fake_host::record().notes, filed);
    // One record serves all three notes in turn, so it ends up holding the last one filed.
    EXPECT_EQ(std::string(note_.text), tet::kBlocksNote);
    EXPECT_EQ(unc_read_calls(), call_line(root_, "tape"));
    EXPECT_FALSE(fs::exists(copy(root_, "tape")));
}

TEST_F(GetJournStat, PathsReachUncReadAsOneWordEach) {
    // A shell would split this path at the spaces and the semicolon and would run the touch inside
    // it. The checks below look for the file that would leave, both under root_ and in the current
    // directory.
    const fs::path root = root_ / "kit root; it's $(touch pwned) `x`";
    put_journal(root, "mtest", fixture("mtest_hot_supported.jnl"));
    EXPECT_EQ(get_journ_stat(root.c_str(), &note_, kManual), 0);
    EXPECT_EQ(std::string(note_.text), tet::kHotPlugNote);
    EXPECT_EQ(unc_read_calls(), call_line(root, "mtest"));
    EXPECT_FALSE(fs::exists(copy(root, "mtest")));
    EXPECT_EQ(test_files::listing(root_), "kit root; it's $(touch pwned) `x`\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// A stale copy beside the journal shows whether anything was read or removed.
TEST_F(GetJournStat, UncReadFailingReadsAndRemovesNothing) {
    put_journal(root_, "mtest", fixture("mtest_hot_supported.jnl"));
    // The stale copy is a complete journal that would earn the hot-plug note. Had it been read
    // after the failure, the call would return 0 and change the record.
    const std::string stale = fixture("mtest_hot_supported.jnl");
    spit(copy(root_, "mtest"), stale);

    setenv("FAKE_UNC_READ_FAIL", "1", 1);
    EXPECT_EQ(get_journ_stat(root_.c_str(), &note_, kManual), 1);
    EXPECT_EQ(unc_read_calls(), call_line(root_, "mtest"));
    EXPECT_TRUE(note_untouched());
    EXPECT_EQ(slurp(copy(root_, "mtest")), stale);

    unsetenv("FAKE_UNC_READ_FAIL");
    // The second way to fail: the program cannot be started at all, where above it ran and
    // reported failure.
    set_path("/usr/bin:/bin");  // no unc_read to be found
    EXPECT_EQ(get_journ_stat(root_.c_str(), &note_, kManual), 1);
    EXPECT_TRUE(note_untouched());
    EXPECT_EQ(slurp(copy(root_, "mtest")), stale);
}

TEST_F(GetJournStat, ACopyThatCannotBeOpenedIsNotRemoved) {
    put_journal(root_, "tape", fixture("tape_all_unsupported.jnl"));
    // The lambda captures nothing and reaches the path through this static. It refuses only the
    // copy and passes every other path on to the real open.
    static std::string refused;
    refused = copy(root_, "tape").string();
    davo::sys::ops().open = [](const char* p, int f, mode_t m) {
        if (p == refused) {
            errno = EACCES;
            return -1;
        }
        return davo::sys::real_ops().open(p, f, m);
    };
    int rc = get_journ_stat(root_.c_str(), &note_, kTape);
    // Put back straight after the call, before any check, so the replacement does not reach later
    // code or other tests.
    davo::sys::ops().open = davo::sys::real_ops().open;
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(note_untouched());
    EXPECT_TRUE(fake_host::record().notes.empty());
    EXPECT_TRUE(fs::exists(copy(root_, "tape")));
}

// Once the copy has been opened it is removed even though the call fails, unlike in the test
// above, where it could not be opened. In the tape case a later test name is present, but the
// first one is not, and that alone makes the call fail.
TEST_F(GetJournStat, WithoutTheFirstTestNameFailsButRemovesTheCopy) {
    struct Case {
        int suite;
        std::string_view dir;
        std::string journal;
    };
    const Case cases[] = {
        {kManual, "mtest", ""},
        {kManual, "mtest", tet::header() + tet::test_case(1, "MAN_LED_01", tet::passes(8))},
        {kTape, "tape", tet::header() + tet::test_case(1, "TAPE_SFB_01", {tet::Result::unsupported})},
    };
    for (const auto& c : cases) {
        put_journal(root_, c.dir, c.journal);
        EXPECT_EQ(get_journ_stat(root_.c_str(), &note_, c.suite), 1) << c.journal;
        EXPECT_TRUE(note_untouched()) << c.journal;
        EXPECT_FALSE(fs::exists(copy(root_, c.dir))) << c.journal;
    }
    EXPECT_TRUE(fake_host::record().notes.empty());
}

TEST_F(GetJournStat, ARefusedNoteStopsTheChecksAndRemovesTheCopy) {
    put_journal(root_, "tape", fixture("tape_all_unsupported.jnl"));
    fake_host::record().note_answer = [](std::size_t) { return 1; };
    EXPECT_EQ(get_journ_stat(root_.c_str(), &note_, kTape), 1);
    EXPECT_EQ(fake_host::record().notes, std::vector<std::string>{std::string(tet::kEraseNote)});
    // The text is written before make_gennote is asked, so a refused note still stands in the
    // caller's record.
    EXPECT_EQ(std::string(note_.text), tet::kEraseNote);
    EXPECT_FALSE(fs::exists(copy(root_, "tape")));
}

TEST_F(GetJournStat, AReadErrorFailsAndRemovesTheCopy) {
    put_journal(root_, "mtest", fixture("mtest_hot_supported.jnl"));
    {
        // With a limit of 0 the very first read fails, before any line is seen, so the record
        // stays untouched. The inner block ends the seam before the checks run.
        short_reads::ReadSeam seam(65536, 0);
        EXPECT_EQ(get_journ_stat(root_.c_str(), &note_, kManual), 1);
    }
    EXPECT_TRUE(note_untouched());
    EXPECT_FALSE(fs::exists(copy(root_, "mtest")));
}

TEST_F(GetJournStat, OtherSuiteNumbersRunNothing) {
    // Both journals are in place, so the failures below come from the suite number and not from a
    // missing file.
    for (const char* suite : {"mtest", "tape"}) put_journal(root_, suite, fixture("tape_all_unsupported.jnl"));
    for (int number : {-1, 0, 1, 2, 3, 5, 6, 8, 44}) {
        EXPECT_EQ(get_journ_stat(root_.c_str(), &note_, number), 1) << number;
        EXPECT_TRUE(note_untouched()) << number;
    }
    EXPECT_EQ(unc_read_calls(), "");
    EXPECT_TRUE(fake_host::record().notes.empty());
}

// The journal path "<root>/mtest/results/0001e/journal" must fit 127
// characters: a root of 99 for the manual suite, 100 for the tape suite.
TEST_F(GetJournStat, ARootTooLongForThePathsRunsNothing) {
    struct Case {
        int suite;
        std::string_view dir;
        std::size_t root_length;
        bool fits;
    };
    // "/mtest/results/0001e/journal" adds 28 characters and "/tape/results/0001e/journal" adds 27,
    // so 99 + 28 and 100 + 27 both come to exactly 127. One more character in the root and the
    // call fails before unc_read is run. The path of the copy is shorter, so the journal's path
    // sets the limit.
    const Case cases[] = {
        {kManual, "mtest", 99, true},
        {kManual, "mtest", 100, false},
        {kTape, "tape", 100, true},
        {kTape, "tape", 101, false},
    };
    const std::string base = root_.string() + "/";
    // The shortest root, 99 characters, must hold the base and at least one "r"; with a longer
    // base the subtraction below would leave no room for it or wrap around.
    if (base.size() + 1 > 99) GTEST_SKIP() << "temporary directory too long: " << base;
    for (const auto& c : cases) {
        fs::path root = base + std::string(c.root_length - base.size(), 'r');
        ASSERT_EQ(root.string().size(), c.root_length);
        // The two cases with a root of 100 share one directory, so the tree of the earlier one is
        // cleared. The log goes as well, or a case that must not run unc_read would still show the
        // call of the case before it.
        fs::remove_all(root);
        fs::remove(log_);
        put_journal(root, c.dir, c.suite == kManual ? fixture("mtest_hot_supported.jnl")
                                                    : fixture("tape_all_unsupported.jnl"));
        // A case that fits writes its note into the record, so each case starts again from the
        // snapshot.
        std::memcpy(&note_, &before_, sizeof note_);
        EXPECT_EQ(get_journ_stat(root.c_str(), &note_, c.suite), c.fits ? 0 : 1) << c.root_length;
        EXPECT_EQ(unc_read_calls(), c.fits ? call_line(root, c.dir) : "") << c.root_length;
        EXPECT_EQ(note_untouched(), !c.fits) << c.root_length;
    }
}

TEST_F(GetJournStat, NullArgumentsFail) {
    put_journal(root_, "mtest", fixture("mtest_hot_supported.jnl"));
    EXPECT_EQ(get_journ_stat(nullptr, &note_, kManual), 1);
    // The journal exists and the root is valid here, so the empty log below shows that the null
    // record is noticed before unc_read is started.
    EXPECT_EQ(get_journ_stat(root_.c_str(), nullptr, kManual), 1);
    EXPECT_EQ(unc_read_calls(), "");
}

}  // namespace
