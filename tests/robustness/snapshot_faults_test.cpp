// Capture, stamping and the configuration check with each system call of the
// seam failing in turn, and with each allocation failing in turn: no failure
// passes for success, the sealed snapshots stay byte for byte, nothing is
// left but the files the operations name, and no descriptor or heap block is
// lost.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <optional>

#include "conf_namespace.hpp"
#include "fault_loops.hpp"
#include "kit_fixture.hpp"
#include "snapshot/snapshot.hpp"
#include "stand_ins.hpp"

namespace {

namespace fs = std::filesystem;
using fault_loops::unexpected_changes;
using io_faults::Call;
using io_faults::Fault;
using tree_state::Tree;

// The kit fixture takes its stand-ins for sysconf and unc_read from there.

const std::string kReport = "CPU: i486\nHBA 0: adsc\nHBA 1: (QRS)\n";
const std::string kEarlierCommon = "CPU: i386\nSYSTEM_\n";

std::string stamped(std::string text, std::string_view suite) {
    text.replace(text.find("SYSTEM_"), 7, davo::snapshot::suite_stamp(suite));
    return text;
}

// A suite root, and the arguments of the three calls made beforehand.
struct Scene {
    Scene() {
        EXPECT_TRUE(kStandIns);
        fs::create_directory(tmp);
        root.report(kReport);
        test_files::seal_text(root.common_snapshot(), kEarlierCommon);
        std::memset(buffer, 'Z', sizeof buffer);
    }
    std::string read(const fs::path& p) const { return test_files::slurp(p); }

    kit::KitRoot root;
    fs::path tmp = root.scratch() / "tmp";
    kit::EnvVar tmpdir{"TMPDIR", tmp.string()};
    std::string capture_args[3] = {"sysfileinfo", root.path(), "STATUS"};
    char* capture_argv[4] = {capture_args[0].data(), capture_args[1].data(), capture_args[2].data(),
                             nullptr};
    char buffer[128];
};

fs::path scratch(const Scene& s) { return s.root.scratch().path(); }

int capture(Scene& s) { return b_sysfileinfo(3, s.capture_argv); }

// What a capture with the drivers of the namespace's tree gives.
std::string captured() {
    return kReport + "SYSTEM_\n" +
           conf_namespace::cksum_line(conf_namespace::driver_object("adsc")) +
           conf_namespace::cksum_line(conf_namespace::driver_object("qrs"));
}

void put_drivers() {
    conf_namespace::put_driver("adsc", "hello\n");
    conf_namespace::put_driver("qrs", std::string(300, 'q'));
}

bool is_reporter_log(const std::string& p) { return p == "kit/common/bin/sysconf.calls"; }

// A failed capture sets one value into the status variable and leaves only
// the plain report; the earlier snapshot stays as it was, unless the
// failure came after the new one took its name (its directory could not be
// flushed): then it is the new snapshot whole.
void expect_failed_capture(const Tree& before, const Tree& after, const fake_host::Record& host,
                           const fs::path& common = {}, const std::string& expected = {}) {
    ASSERT_EQ(host.variable_sets.size(), 1u);
    EXPECT_EQ(host.variable_sets[0].first, "STATUS");
    const std::string& value = host.variable_sets[0].second;
    EXPECT_TRUE(value.size() == 1 && value[0] >= '1' && value[0] <= '5') << value;
    const std::string changes = unexpected_changes(before, after, [](const std::string& p) {
        return p == "kit/common/hbainfo.tmp" || is_reporter_log(p);
    });
    if (!common.empty() && changes == "changed: kit/common/hbainfo\n")
        EXPECT_EQ(test_files::unseal_text(common), expected);
    else
        EXPECT_EQ(changes, "");
}

TEST(SnapshotFaults, CaptureWithEverySystemCallFailingInTurn) {
    if (!conf_namespace::enter()) return;
    put_drivers();
    const std::string expected = captured();
    fault_loops::each_seam_fault<Scene>(
        0, capture,
        [&](Scene& s, int rc, const Fault& fault, const Tree& before) {
            const Tree after = tree_state::capture(scratch(s));
            if (rc != 0) {
                EXPECT_EQ(rc, 1);
                expect_failed_capture(before, after, fake_host::record(), s.root.common_snapshot(),
                                      expected);
                return;
            }
            EXPECT_EQ(test_files::unseal_text(s.root.common_snapshot()), expected);
            EXPECT_TRUE(fake_host::record().variable_sets.empty());
            // A removal that fails is not reported: the plain file may stay.
            EXPECT_EQ(unexpected_changes(before, after,
                                         [&](const std::string& p) {
                                             return is_reporter_log(p) ||
                                                    (fault.call == Call::remove &&
                                                     p == "kit/common/hbainfo.tmp");
                                         }),
                      "changed: kit/common/hbainfo\n");
        },
        scratch);
}

TEST(SnapshotFaults, CaptureWithEveryAllocationFailingInTurn) {
    if (!conf_namespace::enter()) return;
    put_drivers();
    const std::string expected = captured();
    fault_loops::each_allocation_failure<Scene>(
        capture,
        [&](Scene& s, int rc, bool failed, const Tree& before, const fake_host::Record& host) {
            const Tree after = tree_state::capture(scratch(s));
            if (failed) {
                EXPECT_EQ(rc, 1);
                expect_failed_capture(before, after, host);
                return;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(test_files::unseal_text(s.root.common_snapshot()), expected);
            EXPECT_EQ(unexpected_changes(before, after, is_reporter_log),
                      "changed: kit/common/hbainfo\n");
        },
        scratch);
}

// Stamping: the suite directory holds an earlier suite snapshot and the common
// snapshot is the one to stamp.
const std::string kCommon = kReport + "SYSTEM_\n3015617425 6 /etc/conf/pack.d/adsc/Driver.o\n";

struct StampScene : Scene {
    StampScene() {
        test_files::seal_text(root.common_snapshot(), kCommon);
        test_files::seal_text(root.suite_snapshot("fdd"), stamped(kEarlierCommon, "fdd"));
        earlier = read(root.suite_snapshot("fdd"));
        in.emplace(dir);
    }
    fs::path dir = root.suite_dir("fdd");
    std::string args[2] = {"testfileinfo", dir.string()};
    char* argv[3] = {args[0].data(), args[1].data(), nullptr};
    std::string earlier;
    std::optional<kit::CurrentDir> in;
};

int stamp(StampScene& s) { return b_testfileinfo(2, s.argv); }
fs::path stamp_scratch(const StampScene& s) { return s.root.scratch().path(); }

// The builtin reports nothing, so what it leaves must speak for it: the
// stamped snapshot, or the earlier one untouched, or none at all (which the
// check reports as a suite not run). Never the unstamped copy, which would
// pass the check of fdd with every driver changed.
void expect_stamping_outcome(const StampScene& s, const Tree& before, bool removal_failed) {
    const fs::path snapshot = s.root.suite_snapshot("fdd");
    if (fs::exists(snapshot)) {
        const std::string bytes = s.read(snapshot);
        if (bytes != s.earlier) {
            EXPECT_EQ(test_files::unseal_text(snapshot), stamped(kCommon, "fdd"))
                << "the suite snapshot is neither the stamped one nor the earlier one";
        }
    }
    Tree b = before, a = tree_state::capture(stamp_scratch(s));
    b.erase("kit/fdd/hbainfo");
    a.erase("kit/fdd/hbainfo");
    EXPECT_EQ(unexpected_changes(b, a,
                                 [&](const std::string& p) {
                                     return removal_failed && p.starts_with("kit/fdd/hbainfo");
                                 }),
              "");
}

TEST(SnapshotFaults, StampingWithEverySystemCallFailingInTurn) {
    fault_loops::each_seam_fault<StampScene>(
        0, stamp,
        [](StampScene& s, int rc, const Fault& fault, const Tree& before) {
            EXPECT_EQ(rc, 0);
            expect_stamping_outcome(s, before, fault.call == Call::remove);
        },
        stamp_scratch);
}

TEST(SnapshotFaults, StampingWithEveryAllocationFailingInTurn) {
    fault_loops::each_allocation_failure<StampScene>(
        stamp,
        [](StampScene& s, int rc, bool failed, const Tree& before, const fake_host::Record&) {
            EXPECT_EQ(rc, 0);
            expect_stamping_outcome(s, before, false);
            if (!failed) {
                EXPECT_EQ(test_files::unseal_text(s.root.suite_snapshot("fdd")),
                          stamped(kCommon, "fdd"));
            }
        },
        stamp_scratch);
}

// A stamping that fails once the common snapshot has been copied must not
// leave that unstamped copy as the suite's snapshot: the check of a suite
// that reports no configuration changes would then find no stamp, count the
// changed driver as a change of the report, and pass.
TEST(SnapshotFaults, FailedStampingLeavesNoSnapshotThatPassesTheCheck) {
    kit::KitRoot root;
    const fs::path tmp = root.scratch() / "tmp";
    fs::create_directory(tmp);
    kit::EnvVar tmpdir("TMPDIR", tmp.string());
    test_files::seal_text(root.common_snapshot(), kCommon);
    root.journal("fdd", kit::kAllJournal);
    {
        // Every file of the stamping's work, below the suite directory.
        kit::TroubleWith unreadable((root / "fdd/hbainfo.stamping.").string() + "*",
                                    kit::TroubleWith::kUnopenable);
        EXPECT_EQ(kit::stamp(root, "fdd"), 0);
    }
    test_files::seal_text(root.common_snapshot(),
                          kReport + "SYSTEM_\n1111111111 6 /etc/conf/pack.d/adsc/Driver.o\n");
    fake_host::reset();
    const auto out = kit::check(root.path(), "fdd");
    EXPECT_EQ(out.result, 7);
    ASSERT_EQ(fake_host::record().warnings.size(), 1u);
    EXPECT_EQ(fake_host::record().warnings[0].text, "The Floppy Disk tests have not been run!");
}

// The check of the tape suite, whose snapshot was stamped from a common
// snapshot that has since changed (`changed`) or not.
template <bool changed>
struct CheckScene : Scene {
    CheckScene() {
        root.journal("tape", kit::kAllJournal);
        test_files::seal_text(root.suite_snapshot("tape"), stamped(kCommon, "tape"));
        test_files::seal_text(root.common_snapshot(), changed ? kCommon + "77 7 /x\n" : kCommon);
    }
    std::string journal = root.journal_path("tape").string();
};

template <bool changed>
int check(CheckScene<changed>& s) {
    return sysfilechk(kit::kParent, s.root.path().c_str(), "tape", s.buffer);
}
template <bool changed>
fs::path check_scratch(const CheckScene<changed>& s) {
    return s.root.scratch().path();
}

// The message that comes with each failure result.
int message_of(int result) {
    switch (result) {
        case 5:
        case 8:
        case 10:
            return 9995;
        case 9:
            return 9996;
        default:
            return 0;
    }
}

// How a run of the check was disturbed.
struct Disturbance {
    bool removal_failed;   // a plain copy may stay
    bool may_be_harmless;  // the fault may leave the verdict as it was
    bool has_message;      // every failure comes with its message
};

// A failed check shows the message of its result and hands back the journal
// path once it has found the journal; only plain copies whose removal failed
// may stay; the sealed snapshots are only read.
template <bool changed>
void expect_check_outcome(const CheckScene<changed>& s, int rc, const Tree& before,
                          const fake_host::Record& host, Disturbance d) {
    const auto& w = host.warnings;
    EXPECT_LE(w.size(), 1u);
    if (rc == 0) {
        EXPECT_FALSE(changed) << "a changed driver passed";
        EXPECT_TRUE(w.empty());
        EXPECT_TRUE(d.may_be_harmless) << "a failure passed for success";
    } else if (rc == 11) {
        // A comparison that cannot be made is refused as a changed driver.
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].number, 9997);
        if (!changed) {
            EXPECT_FALSE(d.may_be_harmless) << "a change reported where there is none";
        }
    } else {
        EXPECT_GE(rc, 3);
        EXPECT_LE(rc, 10);
        if (d.has_message) {
            EXPECT_EQ(w.size(), 1u);
        }
        if (!w.empty()) {
            EXPECT_EQ(w[0].number, message_of(rc));
        }
    }
    if (rc == 3) {
        EXPECT_EQ(std::string(s.buffer, sizeof s.buffer), std::string(128, 'Z'));
    } else {
        EXPECT_STREQ(s.buffer, s.journal.c_str());
    }
    const Tree after = tree_state::capture(check_scratch(s));
    EXPECT_EQ(unexpected_changes(before, after,
                                 [&](const std::string& p) {
                                     if (p == "kit/common/bin/unc_read.calls") return true;
                                     return d.removal_failed &&
                                            (p.starts_with("tmp/") || p == "kit/tape/hbainfo.tmp" ||
                                             p == "kit/common/hbainfo.tmp");
                                 }),
              "");
}

template <bool changed>
void check_with_every_system_call_failing() {
    fault_loops::each_seam_fault<CheckScene<changed>>(
        changed ? 11 : 0, check<changed>,
        [](CheckScene<changed>& s, int rc, const Fault& fault, const Tree& before) {
            expect_check_outcome(s, rc, before, fake_host::record(),
                                 {fault.call == Call::remove, true, true});
        },
        check_scratch<changed>);
}

TEST(SnapshotFaults, CheckOfAChangedDriverWithEverySystemCallFailingInTurn) {
    check_with_every_system_call_failing<true>();
}

TEST(SnapshotFaults, CheckOfAnUnchangedSuiteWithEverySystemCallFailingInTurn) {
    check_with_every_system_call_failing<false>();
}

// An allocation that fails ends the check with the result and the message
// of the gate it was passing.
template <bool changed>
void check_with_every_allocation_failing() {
    fault_loops::each_allocation_failure<CheckScene<changed>>(
        check<changed>,
        [](CheckScene<changed>& s, int rc, bool failed, const Tree& before,
           const fake_host::Record& host) {
            if (!failed) {
                EXPECT_EQ(rc, changed ? 11 : 0);
            }
            expect_check_outcome(s, rc, before, host, {false, !failed, true});
        },
        check_scratch<changed>);
}

TEST(SnapshotFaults, CheckOfAChangedDriverWithEveryAllocationFailingInTurn) {
    check_with_every_allocation_failing<true>();
}

TEST(SnapshotFaults, CheckOfAnUnchangedSuiteWithEveryAllocationFailingInTurn) {
    check_with_every_allocation_failing<false>();
}

}  // namespace
