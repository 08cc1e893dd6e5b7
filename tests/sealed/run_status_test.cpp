#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "as_user.hpp"
#include "davororuriv.h"
#include "forked.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::ScratchDir;

// Calls the command as a program would be called, with a null-terminated vector; the strings are
// copied because argv needs writable characters.
int set_status(const std::string& root, const char* suite, const char* code) {
    std::string r = root, s = suite, c = code;
    char* argv[] = {const_cast<char*>("b_setrunstat"), r.data(), s.data(), c.data(), nullptr};
    return b_setrunstat(4, argv);
}

class RunStatus : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(root / "tape"); }
    ScratchDir root;
};

TEST_F(RunStatus, CodesRecordTheirTexts) {
    // A code without a text of its own, even one that is no number, still succeeds and records an
    // empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "F"}, {"1", "P"}, {"2", "N/T"}, {"9", "N/T"}, {"10", "P"}, {"3", ""},
        {"5", ""},  {"8", ""},  {"x", ""},   {"", ""},     {"-1", ""},
    };
    for (const auto& [code, text] : cases) {
        ASSERT_EQ(set_status(root.str(), "tape", code), 0) << code;
        EXPECT_EQ(test_files::unseal_text(root / "tape/tape_stat"), text) << code;
        EXPECT_EQ(test_files::listing(root / "tape"), "tape_stat\n") << code;
    }
}

TEST_F(RunStatus, ReadBackFillsOnlyTheRecordsBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"1", "P...."}, {"0", "F...."}, {"2", "N/T.."}, {"5", "....."}};
    for (const auto& [code, expected] : cases) {
        ASSERT_EQ(set_status(root.str(), "tape", code), 0);
        // The dots show which bytes are written: code 2 puts N/T over the first three and leaves
        // two dots, so no terminator is added and a caller must zero the buffer beforehand.
        char buf[6] = ".....";
        EXPECT_EQ(getrunstat(root.path().c_str(), "tape", buf), 0);
        EXPECT_STREQ(buf, expected) << code;
        EXPECT_EQ(test_files::listing(root / "tape"), "tape_stat\n");
    }
}

TEST_F(RunStatus, ASecondRecordReplacesTheFirst) {
    // The longer text goes first, so that leftovers of it would show after the P.
    ASSERT_EQ(set_status(root.str(), "tape", "2"), 0);
    ASSERT_EQ(set_status(root.str(), "tape", "1"), 0);
    char buf[4] = {};
    ASSERT_EQ(getrunstat(root.path().c_str(), "tape", buf), 0);
    EXPECT_STREQ(buf, "P");
}

TEST_F(RunStatus, ASuiteNeverRecordedReadsAsFailureAndLeavesNothing) {
    char buf[4] = "abc";
    EXPECT_EQ(getrunstat(root.path().c_str(), "tape", buf), 1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(test_files::listing(root / "tape"), "");
}

TEST_F(RunStatus, AMissingSuiteDirectoryFailsAndKeepsOtherRecords) {
    ASSERT_EQ(set_status(root.str(), "tape", "1"), 0);
    EXPECT_EQ(set_status(root.str(), "cdrom", "1"), 1);
    EXPECT_FALSE(fs::exists(root / "cdrom"));
    EXPECT_EQ(test_files::unseal_text(root / "tape/tape_stat"), "P");
}

TEST_F(RunStatus, PathsTooLongForTheKitFailAndTouchNothing) {
    // root + "/tape/tape_stat" must fit 127 characters.
    std::string deep = root.str();
    while (deep.size() < 127 - 15) deep += "/d";
    // The loop adds two characters at a time and may overshoot by one. Cut to 112, the root and
    // the 15 characters of /tape/tape_stat make exactly 127.
    deep.resize(127 - 15);
    fs::create_directories(fs::path(deep) / "tape");
    EXPECT_EQ(set_status(deep, "tape", "1"), 0);
    // One character more makes 128, which both calls must refuse although the directory exists.
    std::string deeper = deep + "x";
    fs::create_directories(fs::path(deeper) / "tape");
    EXPECT_EQ(set_status(deeper, "tape", "1"), 1);
    EXPECT_EQ(test_files::listing(fs::path(deeper) / "tape"), "");
    char buf[4] = "abc";
    EXPECT_EQ(getrunstat(deeper.c_str(), "tape", buf), 1);
    EXPECT_STREQ(buf, "abc");
}

// A crash between the plain copy and its removal leaves the copy behind,
// longer or shorter than the next record's text: the next record is its
// own text only, the stale copy goes, and a read never takes the copy for
// the record.
TEST_F(RunStatus, AStalePlainCopyLeftByACrashDoesNoHarm) {
    const struct {
        const char* stale;
        const char* code;
        const char* recorded;
    } cases[] = {{"N/T", "1", "P"}, {"F", "5", ""}, {"", "2", "N/T"}, {"P", "0", "F"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stale \"") + c.stale + "\", code " + c.code);
        ASSERT_EQ(set_status(root.str(), "tape", "9"), 0);
        test_files::spit(root / "tape/tape_tmp", c.stale);
        char buf[4] = "...";
        ASSERT_EQ(getrunstat(root.path().c_str(), "tape", buf), 0);
        EXPECT_STREQ(buf, "N/T");
        EXPECT_EQ(test_files::slurp(root / "tape/tape_tmp"), c.stale);
        ASSERT_EQ(set_status(root.str(), "tape", c.code), 0);
        EXPECT_EQ(test_files::unseal_text(root / "tape/tape_stat"), c.recorded);
        EXPECT_EQ(test_files::listing(root / "tape"), "tape_stat\n");
    }
}

// A stale copy that the caller may not write is not written through: the
// call fails and the earlier record stays. Tried as a user, whom the mode
// holds (root may write any file).
TEST_F(RunStatus, AStalePlainCopyThatMayNotBeWrittenFailsTheRecord) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the suite to a user and to run as one";
    ASSERT_EQ(set_status(root.str(), "tape", "0"), 0);
    test_files::spit(root / "tape/tape_tmp", "N/T");
    fs::permissions(root / "tape/tape_tmp", fs::perms::owner_read);
    for (const auto& p : {root.path(), root / "tape", root / "tape/tape_tmp", root / "tape/tape_stat"})
        ASSERT_EQ(::chown(p.c_str(), as_user::kUid, as_user::kGid), 0);
    const auto outcome = forked::run([&] { return as_user::become() ? set_status(root.str(), "tape", "1") : 97; });
    EXPECT_EQ(outcome.describe(), "exited with status 1");
    EXPECT_EQ(test_files::unseal_text(root / "tape/tape_stat"), "F");
    EXPECT_EQ(test_files::slurp(root / "tape/tape_tmp"), "N/T");
}

// A record the caller may not replace fails the call once the new plain
// record has been written: the earlier record stays, and the plain one
// stays beside it as its own text, not half sealed. Tried as a user, whom
// the record's mode holds.
TEST_F(RunStatus, ARecordThatMayNotBeReplacedLeavesThePlainRecordBesideIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the suite to a user and to run as one";
    ASSERT_EQ(set_status(root.str(), "tape", "0"), 0);
    for (const auto& p : {root.path(), root / "tape"})
        ASSERT_EQ(::chown(p.c_str(), as_user::kUid, as_user::kGid), 0);
    const auto outcome = forked::run([&] { return as_user::become() ? set_status(root.str(), "tape", "2") : 97; });
    EXPECT_EQ(outcome.describe(), "exited with status 1");
    EXPECT_EQ(test_files::unseal_text(root / "tape/tape_stat"), "F");
    EXPECT_EQ(test_files::slurp(root / "tape/tape_tmp"), "N/T");
}

// A file of another user's at the plain copy's name (here a link to a file
// of theirs elsewhere) is never written through, even by root: it is
// removed and the copy made new.
TEST_F(RunStatus, AnotherUsersFileAtThePlainCopysNameIsNotWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    test_files::spit(root / "theirs", "N/T");
    ASSERT_EQ(::chown((root / "theirs").c_str(), as_user::kUid, as_user::kGid), 0);
    fs::create_hard_link(root / "theirs", root / "tape/tape_tmp");
    ASSERT_EQ(set_status(root.str(), "tape", "1"), 0);
    EXPECT_EQ(test_files::unseal_text(root / "tape/tape_stat"), "P");
    EXPECT_EQ(test_files::slurp(root / "theirs"), "N/T");
    EXPECT_EQ(fs::hard_link_count(root / "theirs"), 1u);
    EXPECT_EQ(test_files::listing(root / "tape"), "tape_stat\n");
}

TEST_F(RunStatus, ReadingWithoutARootASuiteOrABufferFails) {
    ASSERT_EQ(set_status(root.str(), "tape", "1"), 0);
    char buf[4] = "...";
    EXPECT_EQ(getrunstat(nullptr, "tape", buf), 1);
    EXPECT_EQ(getrunstat(root.path().c_str(), nullptr, buf), 1);
    EXPECT_EQ(getrunstat(root.path().c_str(), "tape", nullptr), 1);
    EXPECT_STREQ(buf, "...");
    EXPECT_EQ(test_files::listing(root / "tape"), "tape_stat\n");
}

TEST_F(RunStatus, AnArgumentVectorThatEndsEarlyIsRefused) {
    std::string r = root.str(), s = "tape";
    char* argv[] = {const_cast<char*>("b_setrunstat"), r.data(), s.data(), nullptr};
    EXPECT_EQ(b_setrunstat(3, argv), 1);
    EXPECT_EQ(test_files::listing(root / "tape"), "");
}

}  // namespace
