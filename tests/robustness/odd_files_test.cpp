// A FIFO at a name the library reads, or at one a kit command writes: every
// entry point returns, with its usual result for a file that cannot be
// opened, and hands no FIFO to a command that would wait on it. Each case
// runs in a child process with a deadline, so that a hang fails the case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "fake_host.hpp"
#include "forked.hpp"
#include "kit_fixture.hpp"
#include "stand_ins.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::seal_text;
using test_files::slurp;
using test_files::spit;
using test_files::unseal_text;

const fs::path kJournalTests = DAVO_JOURNAL_TEST_DIR;

// Takes the place of whatever the scene put there, since mkfifo() fails on an existing name. A
// failed ASSERT leaves only this function and the caller goes on, but the failure is recorded and
// fails the child in the end.
void make_fifo(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::remove(at);
    ASSERT_EQ(mkfifo(at.c_str(), 0644), 0) << at;
}

// Looks at the name itself without opening it, so the check cannot block and does not follow a
// link.
bool fifo_at(const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }

// A kit in which every operation would succeed: a captured and stamped tape
// suite with its journal, a run status and a report with its sealed copy.
struct OddScene {
    // The members below are initialised before this body runs, so root, report and both variables
    // are ready here although they are declared further down.
    OddScene() {
        fake_host::reset();
        root.suite_dir("tape");
        seal_text(root.common_snapshot(), "CPU: i486\nSYSTEM_\n");
        seal_text(root.suite_snapshot("tape"), "CPU: i486\ntape___\n");
        root.journal("tape", kit::kAllJournal);
        root.journal("mtest", slurp(kJournalTests / "data/mtest_hot_supported.jnl"));
        root.report("CPU: i486\n");
        seal_text(root / "tape/tape_stat", "P");
        spit(report, "REPORT\n");
        seal_text(report + ".tmp", "SEALED\n");
    }
    kit::RootScene scene;
    const kit::KitRoot& root = scene.root;
    std::string report = (root.scratch() / "report").string();
    kit::EnvVar arevfile{"AREVFILE", report};
    kit::EnvVar path{"PATH", (kJournalTests / "bin").string() + ":" + std::getenv("PATH")};
};

// The words are local strings because the vector needs writable characters. The count of 4 leaves
// out the closing null.
int set_run_status(const kit::KitRoot& root, const char* code) {
    std::string a0 = "setrunstat", a1 = root.path(), a2 = "tape", a3 = code;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    return b_setrunstat(4, argv);
}

// The test builds the scene, replaces the file named by fifo, and then runs call, which holds the
// case's checks.
struct FifoCase {
    const char* what;
    const char* fifo;  // below the root; "report..." names the report's companions
    std::function<void(OddScene&)> call;
};

const FifoCase kFifoCases[] = {
    {"capture, a FIFO at the reporter's output", "common/hbainfo.tmp",
     [](OddScene& s) {
         // The old FIFO at the output name must not stop the capture: it succeeds and the snapshot
         // can be unsealed.
         EXPECT_EQ(kit::capture(s.root.path()), 0);
         EXPECT_EQ(unseal_text(s.root.common_snapshot()), "CPU: i486\nSYSTEM_\n");
     }},
    {"stamping, a FIFO at the common snapshot", "common/hbainfo",
     [](OddScene& s) {
         // The scene's own snapshot has to go first. Stamping returns 0 even when it does nothing,
         // so only the absence of a new file shows that none was made.
         fs::remove(s.root.suite_snapshot("tape"));
         EXPECT_EQ(kit::stamp(s.root, "tape"), 0);
         EXPECT_FALSE(fs::exists(s.root.suite_snapshot("tape")));
     }},
    {"stamping, a FIFO at the suite snapshot", "tape/hbainfo",
     [](OddScene& s) {
         // Here the FIFO is at the destination, so stamping has to put a regular file in its
         // place.
         EXPECT_EQ(kit::stamp(s.root, "tape"), 0);
         EXPECT_EQ(unseal_text(s.root.suite_snapshot("tape")), "CPU: i486\ntape___\n");
     }},
    {"check, a FIFO at the journal", "tape/results/0001e/journal",
     [](OddScene& s) {
         const auto out = kit::check(s.root.path(), "tape");
         EXPECT_EQ(out.result, 3);
         // The caller's buffer must come back with no journal name written, all 128 characters
         // still 'Z'.
         EXPECT_EQ(out.buffer, std::string(128, 'Z'));
         EXPECT_TRUE(s.root.reader_calls().empty());
         ASSERT_EQ(fake_host::record().warnings.size(), 1u);
         EXPECT_EQ(fake_host::record().warnings[0].text,
                   "There are no results for the Tape tests.\n"
                   "Run the tests to create valid results.");
     }},
    {"check, a FIFO at the suite snapshot", "tape/hbainfo",
     [](OddScene& s) { EXPECT_EQ(kit::check(s.root.path(), "tape").result, 7); }},
    {"check, a FIFO at the common snapshot", "common/hbainfo",
     [](OddScene& s) {
         // An unreadable common snapshot gives 9 and message 9996, while an unreadable suite
         // snapshot in the case above gives 7.
         EXPECT_EQ(kit::check(s.root.path(), "tape").result, 9);
         ASSERT_EQ(fake_host::record().warnings.size(), 1u);
         EXPECT_EQ(fake_host::record().warnings[0].number, 9996);
     }},
    {"notes, a FIFO at the journal", "mtest/results/0001e/journal",
     [](OddScene& s) {
         // The log shows whether the reader was started. The result 1 alone could also come from a
         // reader that ran and failed.
         const fs::path log = s.root.scratch() / "unc_read.log";
         kit::EnvVar logging("FAKE_UNC_READ_LOG", log.string());
         gennote note = {"caller"};
         EXPECT_EQ(get_journ_stat(s.root.path().c_str(), &note, 4), 1);
         EXPECT_STREQ(note.text, "caller");
         EXPECT_FALSE(fs::exists(log)) << "the reader ran";
     }},
    {"notes, a FIFO at the journal copy", "mtest/results/0001e/_tmp",
     [](OddScene& s) {
         // The copy is the library's own output, so a FIFO there is replaced and the note is still
         // found in the real journal.
         gennote note{};
         EXPECT_EQ(get_journ_stat(s.root.path().c_str(), &note, 4), 0);
         EXPECT_STREQ(note.text, "This host bus adapter supports hot insertion/removal.");
     }},
    {"report sealing, a FIFO at the report", "report",
     [](OddScene& s) {
         EXPECT_EQ(setfileinfo(kit::kParent, s.root.path().c_str()), 1);
         EXPECT_FALSE(fs::exists(s.report + ".arv"));
         // A successful sealing removes the suite snapshot, as sealed_faults_test.cpp checks, so a
         // failed one must leave it in place.
         EXPECT_TRUE(fs::exists(s.root.suite_snapshot("tape")));
         ASSERT_EQ(fake_host::record().warnings.size(), 1u);
         EXPECT_EQ(fake_host::record().warnings[0].number, 9999);
     }},
    {"report unsealing, a FIFO at the sealed report", "report.tmp",
     [](OddScene& s) {
         EXPECT_EQ(newfileinfo(), 1);
         EXPECT_FALSE(fs::exists(s.report + ".inf"));
     }},
    {"run status, a FIFO at the record", "tape/tape_stat",
     [](OddScene& s) {
         char status[4] = "";
         // Reading fails and leaves the status empty. Setting the status then replaces the FIFO
         // with a real record, and code "0" reads back as "F".
         EXPECT_EQ(getrunstat(s.root.path().c_str(), "tape", status), 1);
         EXPECT_STREQ(status, "");
         EXPECT_EQ(set_run_status(s.root, "0"), 0);
         EXPECT_EQ(getrunstat(s.root.path().c_str(), "tape", status), 0);
         EXPECT_STREQ(status, "F");
     }},
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.what; }

class OddFiles : public testing::TestWithParam<FifoCase> {};

TEST_P(OddFiles, AFifoAtTheNameNeverBlocks) {
    ASSERT_TRUE(kStandIns);
    const FifoCase& c = GetParam();
    // Failures recorded in the child do not reach the parent's test result, so they are turned
    // into exit status 1 and checked again below.
    const auto outcome = forked::run([&] {
        OddScene s;
        const std::string name = c.fifo;
        // Names that begin with "report" lie beside the root: "report.tmp" goes to the scratch
        // directory, "tape/hbainfo" below the root. A kit file whose path began with "report"
        // would be misplaced by this rule.
        make_fifo(name.starts_with("report") ? s.root.scratch() / name : s.root / name);
        c.call(s);
        return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_TRUE(outcome.ok()) << outcome.describe() << " (failures of the child above)";
}

INSTANTIATE_TEST_SUITE_P(Fifos, OddFiles, testing::ValuesIn(kFifoCases), [](const auto& info) {
    // Test names may hold only letters and digits here, so "check, a FIFO at the journal" becomes
    // "checkaFIFOatthejournal". Two descriptions that differ only in punctuation or spaces would
    // clash.
    std::string name;
    for (char ch : std::string_view(info.param.what))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    return name;
});

// The reporter itself leaves a FIFO where its report goes: the capture
// cannot read a report there (status "2") and keeps the earlier snapshot.
TEST(OddReporter, LeavesAFifoForItsReport) {
    ASSERT_TRUE(kStandIns);
    const auto outcome = forked::run([] {
        OddScene s;
        // The script ends with mkfifo's own status, normally 0, so the capture has to fail because
        // of what lies at the output name and not because of the reporter's exit status.
        spit(s.root / "common/bin/sysconf",
             "#!/bin/sh\nmkfifo \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n");
        const std::string before = slurp(s.root.common_snapshot());
        EXPECT_EQ(kit::capture(s.root.path()), 1);
        EXPECT_EQ(fake_host::record().variables["STATUS"], "2");
        EXPECT_EQ(slurp(s.root.common_snapshot()), before);
        // The FIFO is expected to stay. Finding it also proves that the replaced reporter ran.
        EXPECT_TRUE(fifo_at(s.root / "common/hbainfo.tmp"));
        return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_TRUE(outcome.ok()) << outcome.describe();
}

// A TMPDIR that is missing or no directory counts as unset: the run status
// and the check, whose plain copies are private temporaries, work in /tmp.
TEST(OddTmpdir, AnUnusableTmpdirCountsAsUnset) {
    OddScene s;
    spit(s.root.scratch() / "a-file", "");
    for (const fs::path& dir : {s.root.scratch() / "missing", s.root.scratch() / "a-file"}) {
        SCOPED_TRACE(dir);
        kit::EnvVar tmpdir("TMPDIR", dir.string());
        fake_host::reset();
        char status[4] = {};
        EXPECT_EQ(getrunstat(s.root.path().c_str(), "tape", status), 0);
        EXPECT_STREQ(status, "P");
        EXPECT_EQ(kit::check(s.root.path(), "tape").result, 0);
        EXPECT_TRUE(fake_host::record().warnings.empty());
        EXPECT_EQ(test_files::listing(s.root.scratch() / "tmp"), "");
    }
}

}  // namespace
