// Journals that a real TET harness wrote, taken through the kit by kithost,
// which loads the shared library as the front end does: the configuration
// check and the journal notes of each, as their README's table gives them.
#include <gtest/gtest.h>

#include <set>

#include "kit_fixture.hpp"

namespace {

using namespace kit_test;

const fs::path kJournals = TET_JOURNALS;

constexpr const char* kErase = "note: This device does not support the background erase operation.\n";
constexpr const char* kFileMarks = "note: This device does not support skipping file marks backwards.\n";
constexpr const char* kBlocks = "note: This device does not support skipping blocks backwards.\n";
constexpr const char* kHotPlug = "note: This host bus adapter supports hot insertion/removal.\n";

struct JournalCase {
    std::string file, suite;
    int check;
    std::string check_message;  // what the user reads, empty when none
    int notes;                  // get_journ_stat's result; -1 for a suite without notes
    std::string noted;          // kithost's lines for the notes, in order
};

void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.file; }

const std::string kNotAll = "The scenario \"all\" was not run for the %s tests.\n"
                            "Please run the tests with the \"all\" scenario and then Update.\n";

std::string not_all(const std::string& display) {
    std::string m = kNotAll;
    return m.replace(m.find("%s"), 2, display);
}

// The README's table, row by row.
const std::vector<JournalCase> kCases = {
    {"cdrom-all.journal", "cdrom", 0, "", -1, ""},
    {"cdrom-basic.journal", "cdrom", 6, not_all("CD-ROM"), -1, ""},
    {"tape-all-3unsup.journal", "tape", 0, "", 0, std::string(kErase) + kFileMarks + kBlocks},
    {"tape-all-sfb-sbb.journal", "tape", 0, "", 0, std::string(kFileMarks) + kBlocks},
    {"tape-basic.journal", "tape", 6, not_all("Tape"), 1, ""},
    {"mtest-all-hot8.journal", "mtest", 0, "", 0, kHotPlug},
    {"mtest-all-hot7f.journal", "mtest", 0, "", 0, ""},
};

class TetJournal : public KitRoot, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(TetJournal, CheckAndNotesAsTheTableGivesThem) {
    const JournalCase& c = GetParam();
    const fs::path journal = root / c.suite / "results/0001e/journal";
    fs::create_directories(journal.parent_path());
    fs::copy_file(kJournals / c.file, journal);
    ASSERT_EQ(kh({"capture", r}).status, 0);
    ASSERT_EQ(kh({"stamp", r, c.suite}).status, 0);

    auto check = kh({"check", r, c.suite});
    EXPECT_EQ(check.status, c.check) << check.err;
    EXPECT_EQ(check.out, "journal: " + journal.string() + "\n");
    EXPECT_EQ(check.err, c.check_message);

    if (c.notes >= 0) {
        auto notes = kh({"notes", r, c.suite});
        EXPECT_EQ(notes.status, c.notes) << notes.err;
        EXPECT_EQ(notes.out, c.noted);
        if (c.notes == 0)
            EXPECT_EQ(notes.err, "");
        else
            EXPECT_TRUE(notes.err.starts_with("kithost: no notes: ")) << notes.err;
    }
    // The journal is only read.
    EXPECT_EQ(test_files::slurp(journal), test_files::slurp(kJournals / c.file));
}

INSTANTIATE_TEST_SUITE_P(Real, TetJournal, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return journal_test_name(info.param.file); });

TEST(TetJournals, EveryJournalHasItsRowInTheTable) {
    std::set<std::string> rows;
    for (const auto& c : kCases) rows.insert(c.file);
    EXPECT_EQ(journal_files(kJournals), rows);
    const std::string readme = test_files::slurp(kJournals / "README.md");
    for (const auto& c : kCases)
        EXPECT_NE(readme.find("| " + c.file + " | " + c.suite + ", "), std::string::npos) << c.file;
}

}  // namespace
