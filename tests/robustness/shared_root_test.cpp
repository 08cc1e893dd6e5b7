// Two front ends working on one suite root at once: each pair of operations
// runs in two processes for many rounds, and every call that reports
// success must have left exactly what it reports. A root that another
// caller keeps locked makes the operations fail as they usually fail,
// after a bounded wait; a root without locks works as before.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "fake_host.hpp"
#include "child_exit.hpp"
#include "host/syscalls.hpp"
#include "kit_fixture.hpp"
#include "sealed/codec.hpp"
#include "snapshot/snapshot.hpp"
#include "stand_ins.hpp"
#include "tree_state.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::seal_text;
using test_files::slurp;
using test_files::spit;


constexpr int kRounds = 1000;
const std::string kReport = "CPU: i486\n";
const std::string kCommon = kReport + "SYSTEM_\n";

// A tmpfs for the root when the machine has one at hand, so that the rounds
// cost little; any other filesystem tests the same.
std::optional<std::string> shared_memory() {
    struct statfs fs {};
    constexpr long kTmpfs = 0x01021994;
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != kTmpfs || access("/dev/shm", W_OK) != 0)
        return std::nullopt;
    return "/dev/shm";
}

// What one process saw in its rounds.
struct Tally {
    int calls = 0;
    int successes = 0;
    std::string wrong;  // the first call whose outcome was wrong

    // Counts a call; `problem` is "" when its outcome is right.
    void count(bool success, const std::string& problem) {
        ++calls;
        if (success) ++successes;
        if (!problem.empty() && wrong.empty())
            wrong = "round " + std::to_string(calls) + ": " + problem;
    }
};

// Runs `body` in a child process and hands back its tally.
class Child {
public:
    explicit Child(const std::function<void(Tally&)>& body) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            Tally t;
            body(t);
            const std::string out =
                std::to_string(t.calls) + " " + std::to_string(t.successes) + "\n" + t.wrong;
            bool sent = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
            child::exit_now(sent ? 0 : 1);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    Tally wait() {
        std::string out;
        char buf[512];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        close(fd_);
        int status = 0;
        waitpid(pid_, &status, 0);
        Tally t;
        const std::size_t eol = out.find('\n');
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || eol == std::string::npos) {
            t.wrong = "the child died";
            return t;
        }
        std::sscanf(out.c_str(), "%d %d", &t.calls, &t.successes);
        t.wrong = out.substr(eol + 1);
        return t;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SharedRoot : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kStandIns);
        fake_host::reset();
        fs::create_directory(verify_dir);
        // Every capture's report names the process and the reporter's run;
        // the runs are logged in the order the reporter ran them.
        spit(root / "common/bin/sysconf",
             "#!/bin/sh\n"
             "printf 'CPU: i486\\nby %s %s\\n' \"$CAPTURER\" \"$$\" > \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n"
             "echo \"$CAPTURER $$\" >> \"$TET_SUITE_ROOT/common/bin/runs\"\n");
        seal_text(root.common_snapshot(), kCommon);
        for (const char* suite : {"tape", "fdd"}) {
            root.journal(suite, kit::kAllJournal);
            seal_text(root.suite_snapshot(suite), stamped(suite));
        }
        spit(report, "report\n");
    }

    static std::string stamped(const std::string& suite) {
        return kReport + davo::snapshot::suite_stamp(suite) + "\n";
    }

    // The plain content of a sealed file, unsealed beside nothing of the kit.
    std::string unsealed(const fs::path& sealed) const {
        const fs::path plain = verify_dir / std::to_string(getpid());
        if (davo::decryptit(sealed.c_str(), plain.c_str()) != 0) return "(cannot be unsealed)";
        return slurp(plain);
    }

    // After the `n`-th successful capture of process `id`: the common
    // snapshot is the whole report of that capture's reporter run, or of a
    // later run, and one marker line.
    std::string capture_problem(const std::string& id, int n) const {
        const std::string snapshot = unsealed(root.common_snapshot());
        const auto runs = lines_of(root / "common/bin/runs");
        std::size_t mine = 0;
        int seen = 0;
        while (mine < runs.size() && !(runs[mine].starts_with(id + " ") && ++seen == n)) ++mine;
        if (mine == runs.size()) return "a capture gave 0 without a reporter run";
        for (std::size_t r = mine; r < runs.size(); ++r)
            if (snapshot == kReport + "by " + runs[r] + "\n" + "SYSTEM_\n") return "";
        return "the snapshot is not this capture's or a later one's: " + snapshot;
    }

    std::string check_problem(int rc) const {
        const auto& w = fake_host::record().warnings;
        if (rc == 7 && w.size() == 1 && w[0].text.ends_with(" tests have not been run!")) return "";
        if (rc == 0 && w.empty()) return test_files::listing(tmp).empty() ? "" : "a copy was left";
        return "the check gave " + std::to_string(rc);
    }

    // A loop of `rounds` captures in this process, as `id`.
    std::function<void(Tally&)> captures(std::string id) {
        return [this, id](Tally& t) {
            kit::EnvVar capturer("CAPTURER", id);
            int mine = 0;
            for (int i = 0; i < kRounds; ++i) {
                fake_host::reset();
                const bool ok = kit::capture(root.path()) == 0;
                t.count(ok, ok ? capture_problem(id, ++mine) : "");
            }
        };
    }

    std::function<void(Tally&)> checks(std::string suite) {
        return [this, suite](Tally& t) {
            for (int i = 0; i < kRounds; ++i) {
                fake_host::reset();
                const int rc = kit::check(root.path(), suite).result;
                t.count(rc == 0, check_problem(rc));
            }
        };
    }

    // Both loops at once, each in its own process; at least half of the
    // calls succeed, or with `every_call` all of them.
    void run_pair(const std::function<void(Tally&)>& a, const std::function<void(Tally&)>& b,
                  bool every_call = false) {
        Child first(a), second(b);
        const Tally ta = first.wait(), tb = second.wait();
        EXPECT_EQ(ta.wrong, "");
        EXPECT_EQ(tb.wrong, "");
        EXPECT_EQ(ta.calls, kRounds);
        EXPECT_EQ(tb.calls, kRounds);
        const int succeeded = ta.successes + tb.successes, calls = ta.calls + tb.calls;
        EXPECT_GE(every_call ? succeeded : 2 * succeeded, calls)
            << ta.successes << " and " << tb.successes << " calls succeeded";
    }

    std::optional<kit::EnvVar> shm_{shared_memory() ? std::optional<kit::EnvVar>(std::in_place, "TMPDIR",
                                                                                *shared_memory())
                                                    : std::nullopt};
    kit::RootScene scene;
    kit::KitRoot& root = scene.root;
    fs::path tmp = root.scratch() / "tmp";
    fs::path verify_dir = root.scratch() / "verify";
    fs::path report = root.scratch() / "report";
    kit::EnvVar arevfile{"AREVFILE", report.string()};
};

TEST_F(SharedRoot, SetAndGetRunStatus) {
    ASSERT_EQ(kit::set_run_status(root.path(), "tape", "0"), 0);
    const fs::path record = root / "tape/tape_stat";
    run_pair(
        [&](Tally& t) {
            for (int i = 0; i < kRounds; ++i) {
                const bool pass = i % 2 == 1;
                const bool ok = kit::set_run_status(root.path(), "tape", pass ? "1" : "0") == 0;
                std::string problem;
                if (ok && unsealed(record) != (pass ? "P" : "F")) problem = "the record holds another status";
                if (ok && test_files::listing(root / "tape") != "hbainfo\nresults\ntape_stat\n")
                    problem = "files left: " + test_files::listing(root / "tape");
                t.count(ok, problem);
            }
        },
        [&](Tally& t) {
            for (int i = 0; i < kRounds; ++i) {
                char status[4] = {};
                const int rc = getrunstat(root.path().c_str(), "tape", status);
                const std::string got(status);
                t.count(rc == 0, rc == 0 && got != "P" && got != "F" ? "read '" + got + "'" : "");
            }
        });
}

// The suite fdd reports no change of the configuration report, which every
// capture here changes; any change after the marker is a driver's.
TEST_F(SharedRoot, CaptureAndCheck) { run_pair(captures("A"), checks("fdd")); }

TEST_F(SharedRoot, CaptureAndCapture) { run_pair(captures("A"), captures("B")); }

TEST_F(SharedRoot, StampAndCheck) {
    const fs::path snapshot = root.suite_snapshot("tape");
    run_pair(
        [&](Tally& t) {
            for (int i = 0; i < kRounds; ++i) {
                const ino_t before = inode_of(snapshot);
                kit::stamp(root, "tape");
                // The builtin reports nothing: a stamping that took place has
                // sealed a new snapshot.
                const bool stamped_anew = inode_of(snapshot) != before;
                std::string problem;
                if (unsealed(snapshot) != stamped("tape")) problem = "the suite snapshot is not stamped";
                if (fs::exists(root / "tape/hbainfo.tmp")) problem = "the plain copy was left";
                t.count(stamped_anew, problem);
            }
        },
        checks("tape"));
}

TEST_F(SharedRoot, ReportSealAndCheck) {
    const fs::path sealed_report = report.string() + ".arv";
    run_pair(
        [&](Tally& t) {
            for (int i = 0; i < kRounds; ++i) {
                seal_text(root.suite_snapshot("tape"), stamped("tape"));
                fake_host::reset();
                const bool ok = setfileinfo(kit::kParent, root.path().c_str()) == 0;
                std::string problem;
                if (ok && unsealed(sealed_report) != "report\n") problem = "the report is not sealed";
                if (ok && fs::exists(root.suite_snapshot("tape"))) problem = "a snapshot is left";
                t.count(ok, problem);
            }
        },
        checks("tape"));
}

// The notes' journal copy has a fixed name below the root: with two front
// ends taking the tape notes at once, every call gives the notes of a lone
// call.
TEST_F(SharedRoot, NotesAndNotes) {
    kit::EnvVar path("PATH", (root / "common/bin").string() + ":" + std::getenv("PATH"));
    root.journal("tape", std::string(kit::kAllJournal) +
                             "10|1 /ts/TAPE_PASS_THRU_04/tape_pass_thru_04 13:53:00|TC Start\n"
                             "220|1 1 2 13:53:01|UNSUPPORTED\n"
                             "10|2 /ts/TAPE_SFB_01/tape_sfb_01 13:53:02|TC Start\n"
                             "220|2 1 0 13:53:03|PASS\n"
                             "10|3 /ts/TAPE_SBB_01/tape_sbb_01 13:53:04|TC Start\n"
                             "220|3 1 2 13:53:05|UNSUPPORTED\n");
    const std::vector<std::string> lone = {
        "This device does not support the background erase operation.",
        "This device does not support skipping blocks backwards."};
    const auto notes = [&](Tally& t) {
        // Each call waits for the other's release however long a loaded
        // machine keeps it from running, not for the lock's bounded wait: a
        // call then fails only for what the fixed name does.
        davo::sys::ops().flock = [](int fd, int operation) {
            return davo::sys::real_ops().flock(fd, operation & ~LOCK_NB);
        };
        for (int i = 0; i < kRounds; ++i) {
            fake_host::reset();
            gennote note{};
            const int rc = get_journ_stat(root.path().c_str(), &note, 7);
            std::string problem;
            if (rc != 0) problem = "the notes gave " + std::to_string(rc);
            else if (fake_host::record().notes != lone || note.text != lone.back())
                problem = "other notes than a lone call's";
            t.count(rc == 0, problem);
        }
    };
    run_pair(notes, notes, true);
    EXPECT_FALSE(fs::exists(root / "tape/results/0001e/_tmp"));
}

// Holds the lock on the root as another front end would, from its own
// open file description.
class HeldLock {
public:
    explicit HeldLock(const std::string& root) : fd_(open(root.c_str(), O_RDONLY | O_DIRECTORY)) {
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + root);
    }
    ~HeldLock() { close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

struct Operation {
    const char* name;
    // "" when the call's outcome is the one expected of it.
    std::function<std::string()> call;
};

// With the root locked by someone else, every operation that uses the kit's
// fixed names gives up after its wait with its usual failure and touches
// nothing; reading a run status needs no lock.
TEST_F(SharedRoot, ALockedRootFailsTheOperationsAsUsual) {
    ASSERT_EQ(kit::set_run_status(root.path(), "tape", "0"), 0);
    const auto before = tree_state::capture(root.scratch().path());
    const auto expect = [](bool ok, const std::string& what) { return ok ? "" : what; };
    const Operation operations[] = {
        {"b_setrunstat", [&] { return expect(kit::set_run_status(root.path(), "tape", "1") == 1, "not 1"); }},
        {"b_sysfileinfo",
         [&] {
             return expect(kit::capture(root.path()) == 1 && fake_host::record().variables["STATUS"] == "1",
                           "not 1 with status 1");
         }},
        {"b_testfileinfo", [&] { return expect(kit::stamp(root, "tape") == 0, "not 0"); }},
        {"sysfilechk",
         [&] {
             const auto out = kit::check(root.path(), "tape");
             const auto& w = fake_host::record().warnings;
             return expect(out.result == 7 && out.buffer == root.journal_path("tape").string() &&
                               w.size() == 1 && w[0].text == "The Tape tests have not been run!",
                           "not 7 with its message");
         }},
        {"setfileinfo",
         [&] {
             const auto& w = fake_host::record().warnings;
             return expect(setfileinfo(kit::kParent, root.path().c_str()) == 1 && w.size() == 1 &&
                               w[0].number == 9999 && w[0].text_was_null,
                           "not 1 with message 9999");
         }},
        {"get_journ_stat",
         [&] {
             gennote note;
             std::memset(&note, 'Z', sizeof note);
             return expect(get_journ_stat(root.path().c_str(), &note, 7) == 1 && note.text[0] == 'Z',
                           "not 1 with the note untouched");
         }},
        {"getrunstat",
         [&] {
             char status[4] = {};
             return expect(getrunstat(root.path().c_str(), "tape", status) == 0 && std::string(status) == "F",
                           "not 0 with F");
         }},
    };
    HeldLock held(root.path());
    // All at once, so that the waits overlap.
    std::vector<std::unique_ptr<Child>> children;
    for (const auto& op : operations)
        children.push_back(std::make_unique<Child>([&op](Tally& t) { t.count(true, op.call()); }));
    for (std::size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(children[i]->wait().wrong, "") << operations[i].name;
    // The check's journal reader has run before the lock is asked for.
    EXPECT_EQ(tree_state::difference(before, tree_state::capture(root.scratch().path()),
                                     {"kit/common/bin/unc_read.calls"}),
              "");
}

// Where the filesystem keeps no such locks, every operation works as it did
// without them (here the lock that is held cannot be seen).
TEST_F(SharedRoot, ARootWithoutLocksWorksAsBefore) {
    HeldLock held(root.path());
    for (int error : {ENOLCK, EOPNOTSUPP, EINVAL}) {
        SCOPED_TRACE(error);
        static int failure;
        failure = error;
        davo::sys::ops().flock = [](int, int) {
            errno = failure;
            return -1;
        };
        fake_host::reset();
        kit::EnvVar capturer("CAPTURER", "A");
        EXPECT_EQ(kit::set_run_status(root.path(), "tape", "1"), 0);
        EXPECT_EQ(unsealed(root / "tape/tape_stat"), "P");
        EXPECT_EQ(kit::capture(root.path()), 0);
        EXPECT_EQ(capture_problem("A", 1), "");
        fs::remove(root / "common/bin/runs");
        const ino_t stamped_before = inode_of(root.suite_snapshot("fdd"));
        EXPECT_EQ(kit::stamp(root, "fdd"), 0);
        EXPECT_NE(inode_of(root.suite_snapshot("fdd")), stamped_before);
        EXPECT_EQ(kit::check(root.path(), "fdd").result, 0);
        EXPECT_EQ(setfileinfo(kit::kParent, root.path().c_str()), 0);
        EXPECT_FALSE(fs::exists(root.suite_snapshot("tape")));
        EXPECT_TRUE(fake_host::record().warnings.empty());
        davo::sys::ops() = davo::sys::real_ops();
        seal_text(root.suite_snapshot("tape"), stamped("tape"));
    }
}

// The kit's commands run while the lock is held, and must not inherit it:
// one that left a process behind would keep the root locked.
TEST_F(SharedRoot, TheKitsCommandsDoNotInheritTheLock) {
    spit(root / "common/bin/sysconf",
         "#!/bin/sh\n"
         "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$TET_SUITE_ROOT/../descriptors\"\n"
         "printf 'CPU: i486\\n' > \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n");
    ASSERT_EQ(kit::capture(root.path()), 0);
    const auto descriptors = lines_of(root.scratch() / "descriptors");
    ASSERT_FALSE(descriptors.empty());
    for (const auto& d : descriptors) EXPECT_NE(fs::path(d), fs::canonical(root.path())) << d;
}

}  // namespace
