// get_journ_stat with each system call of the seam failing in turn, and with
// each allocation failing in turn: a journal that could not be read whole is
// never reported as examined, the journal copy is gone (unless it could not
// be opened, where it stays), the note is always one of the texts, and no
// descriptor or heap block is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fault_loops.hpp"
#include "kit_fixture.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using fault_loops::unexpected_changes;
using io_faults::Call;
using io_faults::Fault;
using tree_state::Tree;

const fs::path kJournalTests = DAVO_JOURNAL_TEST_DIR;
constexpr std::string_view kCallerText = "left by the caller";

const std::string kHotPlug = "This host bus adapter supports hot insertion/removal.";
const std::vector<std::string> kTapeNotes = {
    "This device does not support the background erase operation.",
    "This device does not support skipping file marks backwards.",
    "This device does not support skipping blocks backwards.",
};

// The stand-in unc_read first on the search path, for the whole program.
std::string with_stand_in() {
    const char* path = std::getenv("PATH");
    return (kJournalTests / "bin").string() + ":" + (path ? path : "");
}

// The manual and tape journals of the journal tests below a suite root.
struct Scene {
    Scene() {
        for (auto [dir, file] : {std::pair{"mtest", "mtest_hot_supported.jnl"},
                                 std::pair{"tape", "tape_all_unsupported.jnl"}}) {
            fs::create_directories(root / dir / "results/0001e");
            fs::copy_file(kJournalTests / "data" / file, root / dir / "results/0001e/journal");
        }
        std::memset(&note, '#', sizeof note);
        std::memcpy(note.text, kCallerText.data(), kCallerText.size() + 1);
    }
    test_files::ScratchDir dir;
    fs::path root = dir / "root";
    std::string root_text = root.string();
    gennote note{};
};

fs::path scratch(const Scene& s) { return s.dir.path(); }

struct Suite {
    int number;
    std::string dir;
    std::string note;                // the note's text after an undisturbed call
    std::vector<std::string> filed;  // the notes handed to make_gennote
};
void PrintTo(const Suite& s, std::ostream* os) { *os << s.dir; }
const Suite kSuites[] = {{4, "mtest", kHotPlug, {}}, {7, "tape", kTapeNotes[2], kTapeNotes}};

class JournalFaults : public testing::TestWithParam<Suite> {
protected:
    kit::EnvVar path_{"PATH", with_stand_in()};
    kit::EnvVar log_{"FAKE_UNC_READ_LOG", std::nullopt};
    kit::EnvVar fail_{"FAKE_UNC_READ_FAIL", std::nullopt};
};

// The note's text is terminated within its 61 bytes and is one of the texts
// the call may leave there.
void expect_valid_note(const gennote& note) {
    const char* end = static_cast<const char*>(std::memchr(note.text, '\0', sizeof note.text));
    ASSERT_NE(end, nullptr) << "the note's text is not terminated";
    const std::string text(note.text, end);
    const bool known = text.empty() || text == kCallerText || text == kHotPlug ||
                       std::find(kTapeNotes.begin(), kTapeNotes.end(), text) != kTapeNotes.end();
    EXPECT_TRUE(known) << text;
}

// The notes filed are the first of those an undisturbed call files.
void expect_prefix(const std::vector<std::string>& filed, const std::vector<std::string>& all) {
    ASSERT_LE(filed.size(), all.size());
    EXPECT_TRUE(std::equal(filed.begin(), filed.end(), all.begin()));
}

TEST_P(JournalFaults, EverySystemCallFailingInTurn) {
    const Suite& suite = GetParam();
    const std::string copy = suite.dir + "/results/0001e/_tmp";
    auto run = [&](Scene& s) { return get_journ_stat(s.root_text.c_str(), &s.note, suite.number); };
    fault_loops::each_seam_fault<Scene>(
        0, run,
        [&](Scene& s, int rc, const Fault& fault, const Tree& before) {
            const Tree after = tree_state::capture(scratch(s));
            const auto& filed = fake_host::record().notes;
            expect_valid_note(s.note);
            if (rc == 0) {
                EXPECT_EQ(std::string(s.note.text), suite.note);
                EXPECT_EQ(filed, suite.filed);
            } else {
                EXPECT_EQ(rc, 1);
                EXPECT_TRUE(fault.call == Call::open || fault.call == Call::read ||
                            fault.call == Call::stat)
                    << "only a journal whose kind cannot be found, or a copy that cannot "
                       "be opened or read, fails the call";
                expect_prefix(filed, suite.filed);
            }
            // A copy that cannot be opened stays, as does one whose removal failed.
            const bool may_stay = fault.call == Call::open || fault.call == Call::remove;
            EXPECT_EQ(unexpected_changes(
                          before, after,
                          [&](const std::string& p) { return may_stay && p == "root/" + copy; }),
                      "");
        },
        scratch);
}

TEST_P(JournalFaults, EveryAllocationFailingInTurn) {
    const Suite& suite = GetParam();
    auto run = [&](Scene& s) { return get_journ_stat(s.root_text.c_str(), &s.note, suite.number); };
    fault_loops::each_allocation_failure<Scene>(
        run,
        [&](Scene& s, int rc, bool failed, const Tree& before, const fake_host::Record& host) {
            expect_valid_note(s.note);
            if (failed) {
                EXPECT_EQ(rc, 1);
                expect_prefix(host.notes, suite.filed);
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(std::string(s.note.text), suite.note);
                EXPECT_EQ(host.notes, suite.filed);
            }
            EXPECT_EQ(tree_state::difference(before, tree_state::capture(scratch(s))), "");
        },
        scratch);
}

INSTANTIATE_TEST_SUITE_P(Suites, JournalFaults, testing::ValuesIn(kSuites),
                         [](const auto& info) { return info.param.dir; });

}  // namespace
