// Every seal and unseal of the run status and the report, with each system
// call failing in turn and with each allocation failing in turn: a failure is
// never reported as success, the earlier file stays byte for byte, nothing
// partial is left, and no descriptor or heap block is lost.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>

#include "alloc_hook.hpp"
#include "davororuriv.h"
#include "fake_host.hpp"
#include "host/syscalls.hpp"
#include "io_faults.hpp"
#include "no_new_files.hpp"
#include "sealed/codec.hpp"
#include "test_files.hpp"
#include "tree_state.hpp"

namespace {

namespace fs = std::filesystem;
using io_faults::Call;
using test_files::ScratchDir;

// Everything a call needs is made before it, so that the calls themselves
// allocate nothing on the test's side.
struct Scene {
    // The order of the members matters: the paths are built from dir, and argv points into the
    // strings declared before it. A copied Scene would still point into the old one, so each run
    // builds its own in place.
    ScratchDir dir;
    std::string root_path = (dir / "root").string();
    std::string report_path = (dir / "report").string();
    std::string suite = "tape", code = "1";
    char* argv[5] = {const_cast<char*>("b_setrunstat"), root_path.data(), suite.data(), code.data(),
                     nullptr};
    // The dots show how much getrunstat() writes. Success must give "F...", which is one character
    // and no terminator after it.
    char status[5] = "....";
    const std::string& root() const { return root_path; }
    const std::string& report() const { return report_path; }
};

struct Operation {
    const char* name;
    std::function<void(Scene&)> prepare;
    std::function<int(Scene&)> run;
    // Checks the result of a call that reported success.
    std::function<void(Scene&)> check_success;
    // Checks that the plain copies and cleared files are gone; a removal that
    // fails is not reported, so this holds only when no removal failed.
    std::function<void(Scene&)> check_cleanup;
    std::set<std::string> left_on_failure;  // files a failure may leave
    // The file it replaces, which a failure after the replacement (its
    // directory not flushed) leaves new and whole.
    std::string target;
};

std::vector<Operation> operations() {
    auto base = [](Scene& s) {
        fs::create_directories(s.dir / "root/tape");
        test_files::seal_text(s.dir / "root/tape/tape_stat", "F");
        test_files::seal_text(s.dir / "root/tape/hbainfo", "snapshot");
        test_files::spit(s.report(), "REPORT\n");
        test_files::seal_text(s.report() + ".arv", "OLD REPORT");
        test_files::seal_text(s.report() + ".tmp", "SEALED REPORT");
        test_files::spit(s.report() + ".inf", "OLD INF");
        setenv("AREVFILE", s.report().c_str(), 1);
    };
    return {
        {"b_setrunstat", base, [](Scene& s) { return b_setrunstat(4, s.argv); },
         [](Scene& s) { EXPECT_EQ(test_files::unseal_text(s.dir / "root/tape/tape_stat"), "P"); },
         [](Scene& s) { EXPECT_FALSE(fs::exists(s.dir / "root/tape/tape_tmp")); },
         {"root/tape/tape_tmp"}, "root/tape/tape_stat"},
        // An empty status: the sealed record is the header and the trailer.
        {"b_setrunstat of an empty status", base,
         [](Scene& s) {
             s.code[0] = '5';
             return b_setrunstat(4, s.argv);
         },
         [](Scene& s) { EXPECT_EQ(test_files::unseal_text(s.dir / "root/tape/tape_stat"), ""); },
         [](Scene& s) { EXPECT_FALSE(fs::exists(s.dir / "root/tape/tape_tmp")); },
         {"root/tape/tape_tmp"}, "root/tape/tape_stat"},
        {"getrunstat", base,
         [](Scene& s) { return getrunstat(s.root().c_str(), "tape", s.status); },
         [](Scene& s) { EXPECT_STREQ(s.status, "F..."); },
         [](Scene& s) { EXPECT_FALSE(fs::exists(s.dir / "root/tape/tape_tmp")); },
         {}, ""},
        {"setfileinfo", base, [](Scene& s) { return setfileinfo(nullptr, s.root().c_str()); },
         [](Scene& s) { EXPECT_EQ(test_files::unseal_text(s.report() + ".arv"), "REPORT\n"); },
         [](Scene& s) { EXPECT_FALSE(fs::exists(s.dir / "root/tape/hbainfo")); },
         {}, "report.arv"},
        {"newfileinfo", base, [](Scene&) { return newfileinfo(); },
         [](Scene& s) { EXPECT_EQ(test_files::slurp(s.report() + ".inf"), "SEALED REPORT"); },
         [](Scene&) {}, {}, "report.inf"},
    };
}

class SealedFaults : public testing::Test {
protected:
    // Undoes the setenv() in the operations' set-up, also when an ASSERT has left the test early.
    void TearDown() override { unsetenv("AREVFILE"); }
};

TEST_F(SealedFaults, EverySystemCallFailingInTurn) {
    for (const auto& op : operations()) {
        std::size_t counts[std::size(io_faults::kCalls)];
        {
            Scene s;
            op.prepare(s);
            io_faults::Injector counter;
            ASSERT_EQ(op.run(s), 0) << op.name;
            for (auto c : io_faults::kCalls) counts[static_cast<int>(c)] = counter.calls(c);
        }
        for (auto call : io_faults::kCalls) {
            for (std::size_t n = 1; n <= counts[static_cast<int>(call)]; ++n) {
                for (int error : {ENOSPC, EIO, EACCES}) {
                    SCOPED_TRACE(std::string(op.name) + ": " + io_faults::name(call) + " #" +
                                 std::to_string(n) + " fails with " + std::strerror(error));
                    Scene s;
                    op.prepare(s);
                    const auto before = tree_state::capture(s.dir.path());
                    const int fds = tree_state::open_descriptors();
                    int rc;
                    {
                        io_faults::Injector inject(call, n, error);
                        rc = op.run(s);
                        ASSERT_TRUE(inject.fired());
                    }
                    EXPECT_EQ(tree_state::open_descriptors(), fds);
                    if (rc == 0) {
                        op.check_success(s);
                        if (call != Call::remove) {
                            op.check_cleanup(s);
                            EXPECT_EQ(tree_state::new_entries(before,
                                                              tree_state::capture(s.dir.path())),
                                      "");
                        }
                    } else {
                        EXPECT_EQ(rc, 1);
                        const std::string changes = tree_state::difference(
                            before, tree_state::capture(s.dir.path()), op.left_on_failure);
                        if (!op.target.empty() && changes == "changed: " + op.target + "\n")
                            op.check_success(s);
                        else
                            EXPECT_EQ(changes, "");
                    }
                }
            }
        }
    }
}

// The tree without the files that a rewrite in place may have left half
// written when it failed.
tree_state::Tree without(tree_state::Tree t, const std::set<std::string>& rewritten) {
    for (const auto& p : rewritten) t.erase(p);
    return t;
}

// Whether a sealed file that a failed rewrite in place touched is its old
// self byte for byte, the new record whole, or one that the unsealer
// refuses.
bool old_new_or_refused(const tree_state::Tree& before, const fs::path& dir, const std::string& name,
                        const std::string& new_text) {
    const auto after = tree_state::capture(dir);
    if (after.count(name) && before.count(name) && after.at(name) == before.at(name)) return true;
    const std::string plain = (dir / "refused.plain").string();
    const bool refused = davo::decryptit((dir / name).c_str(), plain.c_str()) != 0;
    const bool whole = !refused && test_files::slurp(plain) == new_text;
    fs::remove(plain);
    return refused || whole;
}

// The rewrites in place, in a directory that takes no new file, with each
// of their system calls failing in turn: a failure is never reported as
// success, nothing appears or goes, and no file but the one being rewritten
// changes; that one is not atomic, but a sealed record left half written is
// one the unsealer refuses.
TEST_F(SealedFaults, InPlaceRewritesWithEverySystemCallFailingInTurn) {
    struct InPlace {
        const char* name;
        std::set<std::string> rewritten;
        std::string sealed;  // the record: old, new or refused
        std::string new_text;
    };
    // getrunstat writes only a private temporary, which needs a new file.
    const InPlace kInPlace[] = {{"b_setrunstat", {"root/tape/tape_tmp", "root/tape/tape_stat"}, "root/tape/tape_stat", "P"},
                                {"setfileinfo", {"report.arv"}, "report.arv", "REPORT\n"}};
    for (const auto& op : operations()) {
        const InPlace* in_place = nullptr;
        for (const auto& i : kInPlace)
            if (std::string(i.name) == op.name) in_place = &i;
        if (in_place == nullptr) continue;
        auto prepare = [&](Scene& s) {
            op.prepare(s);
            // The run status's plain record is written by its fixed name.
            test_files::spit(s.dir / "root/tape/tape_tmp", "stale");
        };
        auto run = [&](Scene& s) {
            NoNewFiles refused;
            return op.run(s);
        };
        std::vector<io_faults::Fault> faults;
        {
            Scene s;
            prepare(s);
            {
                io_faults::Injector counter;
                ASSERT_EQ(run(s), 0) << op.name;
                ASSERT_GT(counter.calls(Call::ftruncate), 0u) << op.name << " was not rewritten in place";
                faults = io_faults::every_fault(counter);
            }
            op.check_success(s);
        }
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(op.name) + ": " + fault.describe());
            Scene s;
            prepare(s);
            const auto before = tree_state::capture(s.dir.path());
            const int fds = tree_state::open_descriptors();
            int rc;
            {
                io_faults::Injector inject(fault.call, fault.n, fault.error);
                rc = run(s);
                ASSERT_TRUE(inject.fired());
            }
            EXPECT_EQ(tree_state::open_descriptors(), fds);
            const auto after = tree_state::capture(s.dir.path());
            if (rc == 0) {
                op.check_success(s);
            } else {
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(tree_state::difference(without(before, in_place->rewritten),
                                                 without(after, in_place->rewritten)),
                          "");
                for (const auto& p : in_place->rewritten) EXPECT_TRUE(after.count(p)) << p << " gone";
                EXPECT_TRUE(old_new_or_refused(before, s.dir.path(), in_place->sealed, in_place->new_text));
            }
        }
    }
}

// A plain file that could only be rewritten in place (the unsealed report)
// is not: nothing could tell it torn. newfileinfo fails and it stays.
TEST_F(SealedFaults, APlainFileIsNeverRewrittenInPlace) {
    for (const auto& op : operations()) {
        if (std::string(op.name) != "newfileinfo") continue;
        Scene s;
        op.prepare(s);
        const auto before = tree_state::capture(s.dir.path());
        int rc;
        {
            NoNewFiles refused;
            rc = op.run(s);
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(tree_state::difference(before, tree_state::capture(s.dir.path())), "");
        EXPECT_EQ(test_files::slurp(s.report() + ".inf"), "OLD INF");
    }
}

// A replacement whose data cannot be flushed is not committed, even when the
// descriptor then closes without complaint: the write fails and the earlier
// file stays byte for byte.
TEST_F(SealedFaults, FsyncAloneFailingKeepsTheEarlierFile) {
    const struct {
        const char* name;
        std::string target;  // below the scene's directory
    } writes[] = {{"b_setrunstat", "root/tape/tape_stat"},
                  {"setfileinfo", "report.arv"},
                  {"newfileinfo", "report.inf"}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        const auto ops = operations();
        const auto op = std::find_if(ops.begin(), ops.end(),
                                     [&](const Operation& o) { return o.name == std::string(w.name); });
        ASSERT_NE(op, ops.end());
        Scene s;
        op->prepare(s);
        const auto before = tree_state::capture(s.dir.path());
        const std::string earlier = test_files::slurp(s.dir / w.target);
        static int fsyncs;
        fsyncs = 0;
        davo::sys::ops().fsync = [](int) {
            ++fsyncs;
            errno = EIO;
            return -1;
        };
        const int rc = op->run(s);
        davo::sys::ops() = davo::sys::real_ops();
        EXPECT_GE(fsyncs, 1);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(test_files::slurp(s.dir / w.target), earlier);
        EXPECT_EQ(tree_state::difference(before, tree_state::capture(s.dir.path()), op->left_on_failure),
                  "");
    }
}

// The plain copy of a run status is written once and removed, so the record
// is the only file that is flushed and renamed into place; its directory is
// flushed after the rename.
TEST_F(SealedFaults, ARunStatusIsFlushedAndReplacedOnce) {
    const auto ops = operations();
    Scene s;
    ops[0].prepare(s);
    io_faults::Injector counter;
    ASSERT_EQ(b_setrunstat(4, s.argv), 0);
    EXPECT_EQ(counter.calls(Call::fsync), 2u);
    EXPECT_EQ(counter.calls(Call::rename), 1u);
    EXPECT_EQ(test_files::unseal_text(s.dir / "root/tape/tape_stat"), "P");
    EXPECT_FALSE(fs::exists(s.dir / "root/tape/tape_tmp"));
}

// The stale plain copy of a run status is cut and written over only when
// the file opened is the one looked at: one put in its place meanwhile (by
// a rename, or a file system mounted over the directory), or one whose
// status cannot be read, is left as it is, and so is the earlier record.
namespace identity {

int looks;
const char* swap_from;
const char* swap_to;

int lstat_then_swap(const char* path, struct stat* st) {
    const int rc = davo::sys::real_ops().lstat(path, st);
    if (std::strcmp(path, swap_to) == 0 && ++looks == 1 && ::rename(swap_from, swap_to) != 0)
        std::abort();
    return rc;
}
int fstat_failing(int, struct stat*) {
    errno = EIO;
    return -1;
}
int fstat_elsewhere(int fd, struct stat* st) {
    const int rc = davo::sys::real_ops().fstat(fd, st);
    st->st_dev += 1;
    return rc;
}

}  // namespace identity

TEST_F(SealedFaults, AStalePlainCopyThatIsNotTheFileLookedAtIsNotCut) {
    const struct {
        const char* what;
        void (*hook)(davo::sys::Ops&);
        const char* left;  // the plain copy's content afterwards
    } cases[] = {
        {"another file renamed over it", [](davo::sys::Ops& o) { o.lstat = identity::lstat_then_swap; },
         "swapped in"},
        {"its status unreadable", [](davo::sys::Ops& o) { o.fstat = identity::fstat_failing; }, "stale"},
        {"on another device", [](davo::sys::Ops& o) { o.fstat = identity::fstat_elsewhere; }, "stale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ops = operations();
        Scene s;
        ops[0].prepare(s);
        const fs::path plain = s.dir / "root/tape/tape_tmp", swap = s.dir / "root/tape/swap";
        test_files::spit(plain, "stale");
        test_files::spit(swap, "swapped in");
        const std::string record = test_files::slurp(s.dir / "root/tape/tape_stat");
        const std::string from = swap.string(), to = plain.string();
        identity::looks = 0;
        identity::swap_from = from.c_str();
        identity::swap_to = to.c_str();
        c.hook(davo::sys::ops());
        const int rc = b_setrunstat(4, s.argv);
        davo::sys::ops() = davo::sys::real_ops();
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(test_files::slurp(plain), c.left);
        EXPECT_EQ(test_files::slurp(s.dir / "root/tape/tape_stat"), record);
    }
}

TEST_F(SealedFaults, EveryAllocationFailingInTurn) {
    for (const auto& op : operations()) {
        bool succeeded = false;
        // The number of allocations is not counted beforehand: n grows until a run ends without
        // reaching the failing one. An operation with 4 allocations fails for n = 1 to 4 and
        // completes at n = 5. The limit of 1000 ends the search if that never happens.
        for (std::size_t n = 1; n < 1000 && !succeeded; ++n) {
            SCOPED_TRACE(std::string(op.name) + ": allocation #" + std::to_string(n) + " fails");
            Scene s;
            op.prepare(s);
            const auto before = tree_state::capture(s.dir.path());
            // The host's record of warnings can hold heap blocks of its own. It is emptied before
            // both counts of live blocks, so that the difference belongs to the operation.
            fake_host::reset();
            const long live = alloc_hook::live_blocks();
            int rc;
            bool failed;
            {
                // Armed for the operation alone, since the set-up and the checks allocate as well.
                // The flag is read before the block ends.
                alloc_hook::Armed armed(n);
                rc = op.run(s);
                failed = alloc_hook::failed();
            }
            // Must be read before the reset below, which clears the record.
            const std::size_t warnings = fake_host::record().warnings.size();
            fake_host::reset();
            EXPECT_EQ(alloc_hook::live_blocks(), live) << "heap blocks lost";
            if (!failed) {
                ASSERT_EQ(rc, 0);
                // If n = 1 had already run through, no allocation would have been made to fail and
                // the loop would have shown nothing.
                ASSERT_GT(n, 1u) << "the first allocation must fail, or the hook does nothing";
                op.check_success(s);
                op.check_cleanup(s);
                succeeded = true;
                continue;
            }
            EXPECT_EQ(rc, 1);
            // setfileinfo must still give its message, exactly once, when memory runs out. For the
            // other operations the number of messages is not checked.
            if (std::string(op.name) == "setfileinfo") {
                EXPECT_EQ(warnings, 1u);
            }
            EXPECT_EQ(tree_state::difference(before, tree_state::capture(s.dir.path()),
                                             op.left_on_failure),
                      "");
        }
        // Fails if no run completed within the limit, for instance because the operation kept on
        // allocating.
        EXPECT_TRUE(succeeded) << op.name;
    }
}

}  // namespace
