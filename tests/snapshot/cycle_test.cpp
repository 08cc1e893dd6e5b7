// Capture, stamping and check together, as the host calls them for a suite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "as_user.hpp"
#include "conf_namespace.hpp"
#include "fake_host.hpp"
#include "forked.hpp"
#include "kit_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::listing;
using test_files::unseal_text;

// The lines name three drivers, and suite_ran supplies objects for adsc and qrs only; "(QRS)"
// leads to the directory qrs. The driver "gone" stays without an object until a test adds one.
const std::string kReport = "CPU: i486\nHBA 0: adsc\nHBA 1: (QRS)\nHBA 2: gone\n";

// Runs the whole cycle once for each suite name. suite_ran captures the common snapshot, stamps it
// as the suite's and adds a journal; the test then changes a driver or the report, and
// check_after_capture captures again and compares. The suite's snapshot keeps the old state while
// the common one follows the new.
class Cycle : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        fake_host::reset();
        fs::create_directory(tmp);
    }

    const std::string& suite() const { return GetParam(); }

    // Drivers in the tree, a capture, the suite's stamping and its run.
    void suite_ran(const std::string& report = kReport) {
        // Drivers and report must be in place before the capture, which takes its snapshot from
        // them.
        conf_namespace::put_driver("adsc", "hello\n");
        conf_namespace::put_driver("qrs", std::string(300, 'q'));
        root.report(report);
        ASSERT_EQ(kit::capture(root.path()), 0);
        ASSERT_EQ(kit::stamp(root, suite()), 0);
        root.journal(suite(), kit::kAllJournal);
    }

    // The check after a fresh capture of the configuration of the moment.
    int check_after_capture(const std::string& report = kReport) {
        root.report(report);
        // EXPECT is needed because an ASSERT cannot be used in a function that returns a value.
        // The check still runs after a failed capture.
        EXPECT_EQ(kit::capture(root.path()), 0);
        auto out = kit::check(root.path(), suite());
        EXPECT_EQ(out.buffer, root.journal_path(suite()).string());
        EXPECT_EQ(listing(tmp), "");
        EXPECT_FALSE(fs::exists(root / (suite() + "/hbainfo.tmp")));
        EXPECT_FALSE(fs::exists(root / "common/hbainfo.tmp"));
        return out.result;
    }

    void expect_only(int number) const {
        const auto& w = fake_host::record().warnings;
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].number, number);
        // The text is the bare suite name, not the display name used in the messages with number
        // 0.
        EXPECT_EQ(w[0].text, suite());
    }

    // What a changed configuration report gives for this suite.
    void expect_configuration_change(int result) const {
        // For these suites a configuration change is message 9998 and result 11. The others, fdd,
        // mtest and precert, pass with 0 and show nothing.
        static const std::string reporting[] = {"cdrom", "tape", "hd", "pdiext"};
        if (std::find(std::begin(reporting), std::end(reporting), suite()) != std::end(reporting)) {
            EXPECT_EQ(result, 11);
            expect_only(9998);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(fake_host::record().warnings.empty());
        }
    }

    kit::KitRoot root;
    fs::path tmp = root.scratch() / "tmp";
    kit::EnvVar tmpdir{"TMPDIR", tmp.string()};
};

TEST_P(Cycle, UnchangedConfigurationPasses) {
    // In the outer run enter() starts this same test again inside a mount namespace and returns
    // false, so the body must end here. Going on would reach put_driver, which refuses to write to
    // the real /etc.
    if (!conf_namespace::enter()) return;
    suite_ran();
    EXPECT_EQ(check_after_capture(), 0);
    EXPECT_TRUE(fake_host::record().warnings.empty());
}

TEST_P(Cycle, ChangedDriverIsReported) {
    if (!conf_namespace::enter()) return;
    suite_ran();
    // The object is still 300 bytes long, so only the checksum in its line changes, not the size.
    conf_namespace::put_driver("qrs", std::string(300, 'r'));
    EXPECT_EQ(check_after_capture(), 11);
    expect_only(9997);
}

TEST_P(Cycle, AddedDriverLineIsReported) {
    if (!conf_namespace::enter()) return;
    suite_ran();
    // The report names "gone" from the start, so the report stays the same and only a driver line
    // is added, behind the stamp.
    conf_namespace::put_driver("gone", "back\n");
    EXPECT_EQ(check_after_capture(), 11);
    expect_only(9997);
}

TEST_P(Cycle, RemovedDriverLineIsReported) {
    if (!conf_namespace::enter()) return;
    suite_ran();
    conf_namespace::remove_driver("adsc");
    EXPECT_EQ(check_after_capture(), 11);
    expect_only(9997);
}

TEST_P(Cycle, ChangedReportIsReportedForSomeSuites) {
    if (!conf_namespace::enter()) return;
    suite_ran();
    std::string report = kReport;
    report.replace(report.find("i486"), 4, "i586");
    expect_configuration_change(check_after_capture(report));
}

// A changed report never hides a changed driver, nor a report that grew
// one that was added.
TEST_P(Cycle, ChangedDriverBehindAChangedReportIsReported) {
    if (!conf_namespace::enter()) return;
    suite_ran();
    conf_namespace::put_driver("adsc", "changed\n");
    std::string report = kReport;
    report.replace(report.find("i486"), 4, "i586");
    EXPECT_EQ(check_after_capture(report), 11);
    expect_only(9997);
}

TEST_P(Cycle, AddedDriverBehindALongerReportIsReported) {
    if (!conf_namespace::enter()) return;
    suite_ran();
    conf_namespace::put_driver("gone", "back\n");
    EXPECT_EQ(check_after_capture(kReport + "Bus: EISA\n"), 11);
    expect_only(9997);
}

TEST_P(Cycle, DifferenceAtTheStampOffsetIsInTheReport) {
    if (!conf_namespace::enter()) return;
    suite_ran();
    const std::string longer = kReport + "Bus: EISA\n";
    root.report(longer);
    ASSERT_EQ(kit::capture(root.path()), 0);
    // The report grew at its end: the texts part exactly where the stamp is.
    const std::string suite_text = unseal_text(root.suite_snapshot(suite()));
    const std::string common_text = unseal_text(root.common_snapshot());
    // The second text must be at least as long as the first for this form of mismatch; here it is
    // ten bytes longer. It stops at offset 47, the length of kReport, where the suite's text has
    // its stamp and the common one "Bus".
    auto [at, _] = std::mismatch(suite_text.begin(), suite_text.end(), common_text.begin());
    ASSERT_EQ(static_cast<std::size_t>(at - suite_text.begin()), kReport.size());
    expect_configuration_change(check_after_capture(longer));
}

// A driver object that is there but cannot be read cannot be recorded: the
// capture fails with "4" and the earlier common snapshot stays, so a rebuilt
// object is never certified by a snapshot without its line. Tried with a
// link to no object, which nobody can read, and, where a second user is to
// be had, with root's object (mode 0600) for a front end run as that user.
TEST_P(Cycle, AnObjectThatCannotBeReadFailsTheCapture) {
    if (!conf_namespace::enter()) return;
    suite_ran();
    const fs::path object = conf_namespace::driver_object("adsc");
    const std::string before = test_files::slurp(root.common_snapshot());
    const auto capture_fails = [&](bool as_user) {
        const auto outcome = forked::run([&] {
            if (as_user && !as_user::become()) return 97;
            fake_host::reset();
            const int rc = kit::capture(root.path());
            const auto& sets = fake_host::record().variable_sets;
            return rc == 1 && sets.size() == 1 && sets[0].second == "4" ? 0 : 1;
        });
        EXPECT_EQ(outcome.describe(), "exited with status 0");
        EXPECT_EQ(test_files::slurp(root.common_snapshot()), before);
    };
    fs::rename(object, object.string() + ".kept");
    fs::create_symlink(object.string() + ".missing", object);
    capture_fails(false);
    fs::remove(object);
    fs::rename(object.string() + ".kept", object);

    // The namespace may map no second user: its ids cannot be given then.
    bool user = geteuid() == 0;
    for (const auto& e : fs::recursive_directory_iterator(root.scratch().path()))
        user = user && ::lchown(e.path().c_str(), as_user::kUid, as_user::kGid) == 0;
    if (user) {
        fs::permissions(root.scratch().path(), fs::perms(0755));
        ASSERT_EQ(::chmod(object.c_str(), 0600), 0);
        capture_fails(true);
        conf_namespace::put_driver("adsc", "rebuilt\n");
        ASSERT_EQ(::chmod(object.c_str(), 0600), 0);
        capture_fails(true);
    } else {
        conf_namespace::put_driver("adsc", "rebuilt\n");
    }
    EXPECT_EQ(check_after_capture(), 11);
    expect_only(9997);
}

// The suite name becomes the end of the test's name, which enter() passes on as the filter of the
// inner run, so it has to be unique and free of special characters.
INSTANTIATE_TEST_SUITE_P(Suites, Cycle,
                         ::testing::Values("cdrom", "fdd", "hd", "mtest", "pdiext", "precert",
                                           "tape"),
                         [](const auto& info) { return info.param; });

// A suite root that holds shell syntax is an ordinary directory name to every
// command: the whole cycle works and nothing else runs.
TEST(HostileRoot, BehavesAsAPlainOne) {
    // Some names would create a file called canary if a shell ran them; others would merely lead
    // to a wrong path, through an expanded variable, split words or a leading dash taken for an
    // option.
    const std::string names[] = {
        "it's",        "say \"hi\"",       "$(touch canary)", "`touch canary`",
        "a;touch canary", "a b  c",        "$HOME",           "-dash",
        "it's \"all\" $(touch canary) `touch canary`; touch canary",
    };
    for (const auto& name : names) {
        fake_host::reset();
        kit::RootScene scene(name);
        const kit::KitRoot& root = scene.root;

        // This report names no driver, so the snapshot is just the report and the stamp line, and
        // no mount namespace is needed.
        root.report("CPU: i486\n");
        EXPECT_EQ(kit::capture(root.path()), 0) << name;
        EXPECT_EQ(root.reporter_runs(), 1) << name;
        EXPECT_EQ(kit::stamp(root, "tape"), 0) << name;
        EXPECT_EQ(unseal_text(root.suite_snapshot("tape")), "CPU: i486\ntape___\n") << name;
        root.journal("tape", kit::kAllJournal);
        auto out = kit::check(root.path(), "tape");
        EXPECT_EQ(out.result, 0) << name;
        auto calls = root.reader_calls();
        ASSERT_EQ(calls.size(), 1u) << name;
        EXPECT_EQ(calls[0].journal, root.journal_path("tape").string()) << name;
        EXPECT_TRUE(fake_host::record().warnings.empty()) << name;
        // The name canary is relative, so the file would appear in the working directory of the
        // command that made it; two likely directories are searched.
        EXPECT_FALSE(fs::exists(root.scratch() / "canary")) << name;
        EXPECT_FALSE(fs::exists(root.suite_dir("tape") / "canary")) << name;
        EXPECT_EQ(listing(root.scratch() / "tmp"), "") << name;
    }
}

}  // namespace
