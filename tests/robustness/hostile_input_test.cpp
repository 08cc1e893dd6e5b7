// Outside input that holds shell syntax, paths too long for the kit, and
// links planted at the fixed names of the temporary files: every value is a
// plain name to every command, nothing it smuggles in runs, a path that does
// not fit touches nothing, and no planted link is written through.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "fake_host.hpp"
#include "host/bounded_path.hpp"
#include "kit_fixture.hpp"
#include "namespaces.hpp"
#include "snapshot/snapshot.hpp"
#include "stand_ins.hpp"
#include "tree_state.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::seal_text;
using test_files::slurp;
using test_files::spit;
using test_files::unseal_text;

const fs::path kJournalTests = DAVO_JOURNAL_TEST_DIR;

const std::string kHotPlug = "This host bus adapter supports hot insertion/removal.";

std::string journal_fixture(std::string_view name) { return slurp(kJournalTests / "data" / name); }

// The stand-in unc_read that get_journ_stat finds on the search path.
std::string with_stand_in() {
    const char* path = std::getenv("PATH");
    return (kJournalTests / "bin").string() + ":" + (path ? path : "");
}

// Shell syntax that the snapshot tests' hostile roots leave out, and what the
// journal notes' test leaves out: pipes, line breaks, redirections, globs,
// and the rest of the quoting and expansion characters.
const std::string kHostile[] = {
    "say \"hi\"",
    "a|touch canary",
    "a\ntouch canary\n",
    "a&&touch canary",
    "a>canary",
    "<canary",
    "*",
    "g?ob[a-z]*",
    "~root",
    "back\\slash",
    "#hash",
    "tab\tstop",
    "it's $(touch canary) `touch canary`; touch canary | touch canary",
};

// Where a command that an injected text ran would have left its mark.
void expect_no_canary(const fs::path& scratch, std::string_view what) {
    for (const auto& e : fs::recursive_directory_iterator(scratch))
        EXPECT_NE(e.path().filename(), "canary") << what << ": " << e.path();
}

// The reader ran once, with the journal as its first word. Its log has a line
// per word, so a path that holds a line break is shown by the run's result
// alone (the copy it made held the journal's scenario line).
void expect_reader_got(const kit::KitRoot& root, const fs::path& journal) {
    if (journal.string().find('\n') != std::string::npos) return;
    const auto calls = root.reader_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].journal, journal.string());
}

class Hostile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kStandIns);
        fake_host::reset();
    }
    kit::EnvVar path_{"PATH", with_stand_in()};
    kit::EnvVar log_{"FAKE_UNC_READ_LOG", std::nullopt};
};

// The suite root: the capture, the stamping, the check and the journal notes
// for a suite root named by each hostile text.
TEST_F(Hostile, SuiteRootsArePlainNames) {
    for (const auto& name : kHostile) {
        SCOPED_TRACE(testing::PrintToString(name));
        fake_host::reset();
        kit::RootScene scene(name);
        const kit::KitRoot& root = scene.root;

        root.report("CPU: i486\n");
        EXPECT_EQ(kit::capture(root.path()), 0);
        EXPECT_EQ(root.reporter_runs(), 1);
        EXPECT_EQ(kit::stamp(root, "tape"), 0);
        EXPECT_EQ(unseal_text(root.suite_snapshot("tape")), "CPU: i486\ntape___\n");
        root.journal("tape", kit::kAllJournal);
        const auto out = kit::check(root.path(), "tape");
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.buffer, root.journal_path("tape").string());
        expect_reader_got(root, root.journal_path("tape"));

        root.journal("mtest", journal_fixture("mtest_hot_supported.jnl"));
        gennote note{};
        EXPECT_EQ(get_journ_stat(root.path().c_str(), &note, 4), 0);
        EXPECT_EQ(std::string(note.text), kHotPlug);
        EXPECT_FALSE(fs::exists(root / "mtest/results/0001e/_tmp"));

        EXPECT_TRUE(fake_host::record().warnings.empty());
        EXPECT_EQ(test_files::listing(root.scratch() / "tmp"), "");
        expect_no_canary(root.scratch().path(), name);
    }
}

// A root that begins with '-' reaches the commands as a path, never as an
// option.
TEST_F(Hostile, ARootBeginningWithADashIsNoOption) {
    kit::RootScene scene("-kit");
    const kit::KitRoot& root = scene.root;
    const std::string relative = "-kit";

    root.report("CPU: i486\n");
    EXPECT_EQ(kit::capture(relative), 0);
    EXPECT_EQ(kit::stamp(root, "tape"), 0);
    root.journal("tape", kit::kAllJournal);
    const auto out = kit::check(relative, "tape");
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.buffer, "-kit/tape/results/0001e/journal");
    const auto calls = root.reader_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].journal.front(), '-');
    EXPECT_TRUE(fs::equivalent(calls[0].journal, root.journal_path("tape")));

    const fs::path log = root.scratch() / "unc_read.log";
    kit::EnvVar logging("FAKE_UNC_READ_LOG", log.string());
    root.journal("mtest", journal_fixture("mtest_hot_supported.jnl"));
    gennote note{};
    EXPECT_EQ(get_journ_stat(relative.c_str(), &note, 4), 0);
    EXPECT_EQ(std::string(note.text), kHotPlug);
    EXPECT_EQ(slurp(log),
              "2 [./-kit/mtest/results/0001e/journal] [./-kit/mtest/results/0001e/_tmp]\n");
    EXPECT_TRUE(fake_host::record().warnings.empty());
}

// Suite names are path components: the check and the run status of a suite
// named by each hostile text work on that directory and run nothing else.
TEST_F(Hostile, SuiteNamesArePlainNames) {
    for (const auto& name : kHostile) {
        SCOPED_TRACE(testing::PrintToString(name));
        fake_host::reset();
        kit::RootScene scene;
        const kit::KitRoot& root = scene.root;

        // Past the scenario gate, on to the suite's missing snapshot.
        root.journal(name, kit::kAllJournal);
        const auto out = kit::check(root.path(), name);
        EXPECT_EQ(out.result, 7);
        EXPECT_EQ(out.buffer, root.journal_path(name).string());
        expect_reader_got(root, root.journal_path(name));
        ASSERT_EQ(fake_host::record().warnings.size(), 1u);
        EXPECT_EQ(fake_host::record().warnings[0].text,
                  "The " + name + " tests have not been run!");

        // The record <root>/<suite>/<suite>_stat must fit the kit's paths.
        const std::string record = root.path() + "/" + name + "/" + name + "_stat";
        const bool fits = record.size() <= 127;
        std::string a0 = "setrunstat", a1 = root.path(), a2 = name, a3 = "1";
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        EXPECT_EQ(b_setrunstat(4, argv), fits ? 0 : 1);
        char status[4] = "";
        EXPECT_EQ(getrunstat(root.path().c_str(), name.c_str(), status), fits ? 0 : 1);
        EXPECT_STREQ(status, fits ? "P" : "");
        EXPECT_EQ(fs::exists(record), fits);
        expect_no_canary(root.scratch().path(), name);
    }
}

// The report file's name is a plain name to the report sealing.
TEST_F(Hostile, ReportNamesArePlainNames) {
    for (const auto& name : kHostile) {
        SCOPED_TRACE(testing::PrintToString(name));
        test_files::ScratchDir dir;
        kit::CurrentDir in(dir.path());
        const std::string report = (dir / name).string();
        kit::EnvVar arevfile("AREVFILE", report);
        spit(report, "REPORT\n");
        EXPECT_EQ(setfileinfo(kit::kParent, (dir / "root").c_str()), 0);
        EXPECT_EQ(unseal_text(report + ".arv"), "REPORT\n");
        seal_text(report + ".tmp", "SEALED REPORT\n");
        EXPECT_EQ(newfileinfo(), 0);
        EXPECT_EQ(slurp(report + ".inf"), "SEALED REPORT\n");
        expect_no_canary(dir.path(), name);
    }
    EXPECT_TRUE(fake_host::record().warnings.empty());
}

// The same directory named by a path that is too long for the kit's
// buffers, with shell syntax in it: each operation gives its failure result
// and leaves every file as it was, running no command.
TEST_F(Hostile, ValuesTooLongForThePathsTouchNothing) {
    kit::RootScene scene("it's $(touch canary)");
    const kit::KitRoot& root = scene.root;
    root.report("CPU: i486\n");
    seal_text(root.common_snapshot(), "CPU: i386\nSYSTEM_\n");
    for (auto suite : {"tape", "mtest"})
        root.journal(suite, journal_fixture("tape_all_unsupported.jnl"));
    seal_text(root.suite_snapshot("tape"), "CPU: i386\ntape___\n");
    const fs::path log = root.scratch() / "unc_read.log";
    kit::EnvVar logging("FAKE_UNC_READ_LOG", log.string());

    // Slashes added before the last component keep it the same directory.
    auto lengthened = [](std::string path, std::size_t length) {
        path.insert(path.rfind('/'), length - path.size(), '/');
        return path;
    };
    const std::string long_root = lengthened(root.path(), 128);
    const std::string long_suite_dir = lengthened(root.suite_dir("tape").string(), 128);
    ASSERT_TRUE(fs::equivalent(long_root, root.path()));
    ASSERT_TRUE(fs::equivalent(long_suite_dir, root.suite_dir("tape")));

    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"capture", [&] { EXPECT_EQ(kit::capture(long_root), 1); }},
        {"stamping", [&] { EXPECT_EQ(kit::stamp(long_suite_dir, root.suite_dir("tape")), 0); }},
        {"check, root", [&] { EXPECT_EQ(kit::check(long_root, "tape").result, 3); }},
        {"check, suite name",
         [&] { EXPECT_EQ(kit::check(root.path(), std::string(120, 't')).result, 3); }},
        {"journal notes",
         [&] {
             gennote note{};
             EXPECT_EQ(get_journ_stat(long_root.c_str(), &note, 7), 1);
             EXPECT_EQ(get_journ_stat(long_root.c_str(), &note, 4), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = tree_state::capture(root.scratch().path());
        c.call();
        EXPECT_EQ(tree_state::difference(before, tree_state::capture(root.scratch().path())), "");
    }
    EXPECT_EQ(root.reporter_runs(), 0);
    EXPECT_TRUE(root.reader_calls().empty());
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(fake_host::record().notes.empty());
    expect_no_canary(root.scratch().path(), "too long");
}

// Suite roots around the 127-character limit, where the sealed snapshot's
// path fits and its plain copy's, four characters longer, does not: every
// length either works or is refused before anything is run or touched.
TEST_F(Hostile, RootLengthsAcrossThePathLimit) {
    kit::RootScene scene;
    const kit::KitRoot& root = scene.root;
    root.report("CPU: i486\n");
    const std::string earlier_common = "CPU: i386\nSYSTEM_\n";
    seal_text(root.common_snapshot(), earlier_common);
    const fs::path suite_dir = root.suite_dir("tape");
    // Slashes added before the last component keep it the same directory.
    auto lengthened = [](std::string path, std::size_t length) {
        path.insert(path.rfind('/'), length - path.size(), '/');
        return path;
    };
    constexpr std::size_t kShortest = 105, kLongest = 116;
    if (root.path().size() > kShortest) GTEST_SKIP() << "the scratch directory's path is too long";
    const std::size_t capture_plain = std::string("/common/hbainfo.tmp").size();
    const std::size_t stamp_plain = std::string("/tape/hbainfo.tmp").size();
    int reporter_runs = root.reporter_runs();
    for (std::size_t length = kShortest; length <= kLongest; ++length) {
        SCOPED_TRACE("root of " + std::to_string(length) + " characters");
        const std::string long_root = lengthened(root.path(), length);
        ASSERT_TRUE(fs::equivalent(long_root, root.path()));
        {
            SCOPED_TRACE("capture");
            fake_host::reset();
            const auto before = tree_state::capture(root.scratch().path());
            const int rc = kit::capture(long_root);
            if (length + capture_plain <= davo::kMaxPath) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(unseal_text(root.common_snapshot()), "CPU: i486\nSYSTEM_\n");
                EXPECT_EQ(root.reporter_runs(), ++reporter_runs);
            } else {
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(fake_host::record().variables["STATUS"], "2");
                EXPECT_EQ(root.reporter_runs(), reporter_runs);
                EXPECT_EQ(tree_state::difference(before, tree_state::capture(root.scratch().path())), "");
            }
        }
        {
            SCOPED_TRACE("stamping");
            seal_text(root.suite_snapshot("tape"), "CPU: i386\ntape___\n");
            const auto before = tree_state::capture(root.scratch().path());
            EXPECT_EQ(kit::stamp(long_root + "/tape", suite_dir), 0);
            if (length + stamp_plain <= davo::kMaxPath) {
                EXPECT_EQ(unseal_text(root.suite_snapshot("tape")), "CPU: i486\ntape___\n");
                EXPECT_EQ(test_files::listing(suite_dir), "hbainfo\n");
            } else {
                EXPECT_EQ(tree_state::difference(before, tree_state::capture(root.scratch().path())), "");
            }
        }
    }
}

// A link planted at a fixed name, pointing at a file of someone else's.
class Planted : public Hostile {
protected:
    void SetUp() override {
        Hostile::SetUp();
        fs::create_directory(tmp);
        spit(target, "precious\n");
    }
    void plant(const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    }
    void expect_target_untouched() const {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(slurp(target), "precious\n");
    }
    void suite_ran(const std::string& suite) {
        root.journal(suite, kit::kAllJournal);
        seal_text(root.suite_snapshot(suite),
                  "CPU: i486\n" + davo::snapshot::suite_stamp(suite) + "\n");
    }

    kit::KitRoot root;
    fs::path tmp = root.scratch() / "tmp";
    kit::EnvVar tmpdir{"TMPDIR", tmp.string()};
    fs::path target = root.scratch() / "target";
    kit::CurrentDir in{root.scratch().path()};
};

TEST_F(Planted, CapturePlainFile) {
    plant(root / "common/hbainfo.tmp");
    root.report("CPU: i486\n");
    EXPECT_EQ(kit::capture(root.path()), 0);
    EXPECT_EQ(unseal_text(root.common_snapshot()), "CPU: i486\nSYSTEM_\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "common/hbainfo.tmp")));
    expect_target_untouched();
}

// A link that takes the report's place while the capture runs (here the
// reporter leaves one) is read through, but never written through.
TEST_F(Planted, CapturePlainFileReplacedByALink) {
    spit(root / "common/bin/sysconf",
         "#!/bin/sh\nln -s \"$LINK_TARGET\" \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n");
    kit::EnvVar link_target("LINK_TARGET", target.string());
    seal_text(root.common_snapshot(), "CPU: i386\nSYSTEM_\n");
    const std::string before = slurp(root.common_snapshot());
    EXPECT_EQ(kit::capture(root.path()), 1);
    EXPECT_EQ(fake_host::record().variables["STATUS"], "2");
    EXPECT_EQ(slurp(root.common_snapshot()), before);
    expect_target_untouched();
}

// The check's plain copies are private: what lies at the kit's names of the
// capture's and the stamping's plain files is neither followed nor removed.
TEST_F(Planted, CheckPlainCopies) {
    for (const char* name : {"common/hbainfo.tmp", "fdd/hbainfo.tmp"}) {
        SCOPED_TRACE(name);
        suite_ran("fdd");
        seal_text(root.common_snapshot(), "CPU: i486\nSYSTEM_\n");
        plant(root / name);
        EXPECT_EQ(kit::check(root.path(), "fdd").result, 0);
        EXPECT_TRUE(fs::is_symlink(root / name));
        EXPECT_EQ(test_files::listing(tmp), "");
        expect_target_untouched();
    }
    EXPECT_TRUE(fake_host::record().warnings.empty());
}

TEST_F(Planted, StampingPlainCopyAndSnapshot) {
    for (const char* name : {"cdrom/hbainfo.tmp", "cdrom/hbainfo"}) {
        SCOPED_TRACE(name);
        seal_text(root.common_snapshot(), "CPU: i486\nSYSTEM_\n");
        fs::remove(root.suite_snapshot("cdrom"));
        plant(root / name);
        EXPECT_EQ(kit::stamp(root, "cdrom"), 0);
        EXPECT_EQ(unseal_text(root.suite_snapshot("cdrom")), "CPU: i486\ncdrom__\n");
        EXPECT_EQ(test_files::listing(root / "cdrom"), "hbainfo\n");
        expect_target_untouched();
    }
}

TEST_F(Planted, RunStatusPlainCopy) {
    plant(root / "tape/tape_tmp");
    std::string a0 = "setrunstat", a1 = root.path(), a2 = "tape", a3 = "0";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    EXPECT_EQ(b_setrunstat(4, argv), 0);
    expect_target_untouched();
    // Reading the record back makes a private copy and leaves that name
    // alone.
    plant(root / "tape/tape_tmp");
    char status[4] = "";
    EXPECT_EQ(getrunstat(root.path().c_str(), "tape", status), 0);
    EXPECT_STREQ(status, "F");
    EXPECT_EQ(test_files::listing(root / "tape"), "tape_stat\ntape_tmp\n");
    EXPECT_TRUE(fs::is_symlink(root / "tape/tape_tmp"));
    EXPECT_EQ(test_files::listing(tmp), "");
    expect_target_untouched();
}

TEST_F(Planted, JournalCopy) {
    for (int number : {4, 7}) {
        const std::string suite = number == 4 ? "mtest" : "tape";
        SCOPED_TRACE(suite);
        root.journal(suite, journal_fixture(number == 4 ? "mtest_hot_supported.jnl"
                                                        : "tape_all_unsupported.jnl"));
        const fs::path copy = root / (suite + "/results/0001e/_tmp");
        plant(copy);
        gennote note{};
        EXPECT_EQ(get_journ_stat(root.path().c_str(), &note, number), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
        expect_target_untouched();
    }
    EXPECT_EQ(fake_host::record().notes.size(), 3u);
}

TEST_F(Planted, ReportCompanions) {
    const std::string report = (root.scratch() / "report").string();
    kit::EnvVar arevfile("AREVFILE", report);
    spit(report, "REPORT\n");
    plant(report + ".arv");
    EXPECT_EQ(setfileinfo(kit::kParent, root.path().c_str()), 0);
    EXPECT_EQ(unseal_text(report + ".arv"), "REPORT\n");
    expect_target_untouched();

    seal_text(report + ".tmp", "SEALED\n");
    plant(report + ".inf");
    EXPECT_EQ(newfileinfo(), 0);
    EXPECT_EQ(slurp(report + ".inf"), "SEALED\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(report + ".inf")));
    expect_target_untouched();
    EXPECT_TRUE(fake_host::record().warnings.empty());
}

// The check's names in /tmp, in a /tmp of the test's own so that no other
// test or program sees the links.
TEST(PlantedInTmp, CheckKitTemporaryAndJournalCopy) {
    // The stand-ins go with the test into its /tmp: the source tree may be
    // below the /tmp that the new one hides.
    const fs::path stand_ins = fs::path(DAVO_SNAPSHOT_TEST_DIR) / "bin";
    const std::string sysconf = slurp(stand_ins / "sysconf"),
                      unc_read = slurp(stand_ins / "unc_read");
    auto status = test_ns::run_with_private_mounts([&] {
        if (!test_ns::mount_tmpfs("/tmp", 4096)) return 77;
        {
            fs::create_directories("/tmp/data/bin");
            spit("/tmp/data/bin/sysconf", sysconf);
            spit("/tmp/data/bin/unc_read", unc_read);
            kit::EnvVar data("DAVO_TEST_DATA", "/tmp/data");
            kit::EnvVar tmpdir("TMPDIR", std::nullopt);
            kit::KitRoot root;
            const fs::path target = "/tmp/target";
            spit(target, "precious\n");
            for (const char* name : {"/tmp/._tmp", "/tmp/.resfile"})
                fs::create_symlink(target, name);
            root.journal("hd", kit::kAllJournal);
            seal_text(root.suite_snapshot("hd"), "CPU: i486\nhd_____\n");
            seal_text(root.common_snapshot(), "CPU: i486\nSYSTEM_\n");
            fake_host::reset();
            EXPECT_EQ(kit::check(root.path(), "hd").result, 0);
            EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/._tmp")));
            EXPECT_EQ(slurp(target), "precious\n");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        }
        return testing::Test::HasFailure() ? 1 : 0;
    });
    if (!status) GTEST_SKIP() << "private mount namespaces are not permitted here";
    if (*status == 77) GTEST_SKIP() << "no tmpfs could be mounted on /tmp";
    EXPECT_EQ(*status, 0) << "see the failures the child reported above";
}

}  // namespace
