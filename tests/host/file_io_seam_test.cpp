// The file helpers with their system calls failing through the seam, and
// a rewrite by a caller whom the kernel refuses a group: what each gives
// back, and what it leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "as_user.hpp"
#include "forked.hpp"
#include "host/atomic_output.hpp"
#include "host/file_io.hpp"
#include "host/private_temp.hpp"
#include "host/syscalls.hpp"
#include "io_faults.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::ScratchDir;

// The error that the seam's next failing call gives.
int injected_error;

// Puts the C library's calls back when the test's case ends.
struct RealCallsAfter {
    ~RealCallsAfter() { davo::sys::ops() = davo::sys::real_ops(); }
};

// A target holding "earlier" in a directory of its own.
struct Target {
    ScratchDir dir;
    fs::path path = dir / "target";
    Target() { test_files::spit(path, "earlier"); }
};

// A status query of the target that fails, with an error other than "no
// such file", says nothing about what is there: the rewrite is refused,
// not taken for a new file.
TEST(FileIoSeam, ATargetWhoseStatusCannotBeHadIsNotRewritten) {
    for (int error : {EACCES, ELOOP, EIO}) {
        SCOPED_TRACE(std::strerror(error));
        Target t;
        {
            RealCallsAfter restore;
            injected_error = error;
            davo::sys::ops().lstat = [](const char*, struct stat*) {
                errno = injected_error;
                return -1;
            };
            EXPECT_FALSE(davo::write_file(t.path.string(), "new", davo::InPlace::marked));
        }
        EXPECT_EQ(test_files::slurp(t.path), "earlier");
        EXPECT_EQ(test_files::listing(t.dir.path()), "target\n");
    }
}

// Whether another user's file was planted depends on its directory: where
// that cannot be looked up, the file is not rewritten. The caller's own
// file needs no look (nobody else planted it).
TEST(FileIoSeam, AnotherUsersTargetWhoseDirectoryCannotBeLookedUpIsNotRewritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the target to another user";
    for (bool theirs : {true, false}) {
        SCOPED_TRACE(theirs ? "another user's file" : "the caller's own file");
        Target t;
        if (theirs) {
            ASSERT_EQ(::chown(t.path.c_str(), as_user::kUid, as_user::kGid), 0);
        }
        {
            RealCallsAfter restore;
            davo::sys::ops().stat = [](const char*, struct stat*) {
                errno = EIO;
                return -1;
            };
            EXPECT_EQ(davo::write_file(t.path.string(), "new", davo::InPlace::marked), !theirs);
        }
        EXPECT_EQ(test_files::slurp(t.path), theirs ? "earlier" : "new");
        EXPECT_EQ(test_files::listing(t.dir.path()), "target\n");
    }
}

// An owner or group that cannot be given for a reason other than the
// caller's rights (EPERM) or an id without a mapping (EINVAL) fails the
// rewrite, at the first attempt (owner and group) and at the second (the
// group alone); the target stays and nothing is left beside it. The target
// belongs to another user, whose ids a new file of the caller's lacks.
TEST(FileIoSeam, AnOwnerThatCannotBeGivenForAnotherReasonFailsTheRewrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the target to another user";
    const struct {
        int first, second;
    } cases[] = {{EIO, 0}, {ENOSPC, 0}, {EPERM, EIO}, {EINVAL, EROFS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(std::strerror(c.first)) + ", then " + std::strerror(c.second));
        Target t;
        ASSERT_EQ(::chown(t.path.c_str(), as_user::kUid, as_user::kGid), 0);
        static int errors[2], calls;
        errors[0] = c.first;
        errors[1] = c.second;
        calls = 0;
        {
            RealCallsAfter restore;
            davo::sys::ops().fchown = [](int, uid_t, gid_t) {
                errno = errors[std::min(calls++, 1)];
                return -1;
            };
            EXPECT_FALSE(davo::write_file(t.path.string(), "new", davo::InPlace::marked));
        }
        EXPECT_EQ(calls, c.second == 0 ? 1 : 2);
        EXPECT_EQ(test_files::slurp(t.path), "earlier");
        EXPECT_EQ(test_files::listing(t.dir.path()), "target\n");
    }
}

// Where a seek fails, nothing is read or written.
TEST(FileIoSeam, ASeekThatFailsReadsAndWritesNothing) {
    Target t;
    davo::Fd fd = davo::open_for_update(t.path.string());
    ASSERT_TRUE(fd);
    RealCallsAfter restore;
    davo::sys::ops().lseek = [](int, off_t, int) -> off_t {
        errno = ESPIPE;
        return -1;
    };
    unsigned char buf[4] = {'.', '.', '.', '.'};
    EXPECT_EQ(davo::read_at(fd.get(), 2, buf), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "....");
    EXPECT_FALSE(davo::write_at(fd.get(), 2, davo::bytes_of("XY")));
    davo::sys::ops() = davo::sys::real_ops();
    EXPECT_EQ(test_files::slurp(t.path), "earlier");
}

// A private temporary whose close reports an error is not handed out, and
// goes.
TEST(FileIoSeam, APrivateTemporaryThatDoesNotCloseIsNotHandedOut) {
    ScratchDir tmp;
    setenv("TMPDIR", tmp.str().c_str(), 1);
    {
        RealCallsAfter restore;
        davo::sys::ops().close = [](int fd) {
            davo::sys::real_ops().close(fd);
            errno = EIO;
            return -1;
        };
        EXPECT_FALSE(davo::create_private_temp("resfile"));
    }
    unsetenv("TMPDIR");
    EXPECT_EQ(test_files::listing(tmp.path()), "");
}

// Where the caller may not give the file the group of the one it replaces
// (as a user, not root, whom fchown refuses), the new file stays in the
// caller's group, whose bits are then no more than what the others had.
TEST(FileIoSeam, AGroupThatCannotBeKeptGetsNoMoreThanTheOthers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file a group and to run as a user";
    constexpr gid_t kNotTheCallers = 4245;
    const struct {
        mode_t before, after;
    } cases[] = {{0640, 0600}, {0654, 0644}, {0626, 0626}, {0670, 0600}, {0777, 0777}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.before);
        Target t;
        ASSERT_EQ(::chown(t.dir.path().c_str(), as_user::kUid, as_user::kGid), 0);
        ASSERT_EQ(::chown(t.path.c_str(), as_user::kUid, kNotTheCallers), 0);
        ASSERT_EQ(::chmod(t.path.c_str(), c.before), 0);
        const auto outcome = forked::run([&] {
            if (!as_user::become()) return 97;
            return davo::write_file(t.path.string(), "new", davo::InPlace::marked) ? 0 : 1;
        });
        EXPECT_TRUE(outcome.ok()) << outcome.describe();
        struct stat st {};
        ASSERT_EQ(::stat(t.path.c_str(), &st), 0);
        EXPECT_EQ(test_files::slurp(t.path), "new");
        EXPECT_EQ(st.st_uid, as_user::kUid);
        EXPECT_EQ(st.st_gid, as_user::kGid);
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }
}

// While alive, every status query of an open file fails with EIO.
struct StatusRefused {
    StatusRefused() {
        davo::sys::ops().fstat = [](int, struct stat*) {
            errno = EIO;
            return -1;
        };
    }
    ~StatusRefused() { davo::sys::ops().fstat = davo::sys::real_ops().fstat; }
};

// What a status query that fails leaves: no descriptor handed out for
// reading or for an update, a sized reader that reads nothing, and an
// entry at a fixed name that is not removed.
TEST(FileIoSeam, AFileWhoseStatusCannotBeHadIsNeitherOpenedNorRemoved) {
    Target t;
    const fs::path link = t.dir / "link";
    fs::create_symlink("target", link);
    davo::Fd fd = davo::open_for_reading(t.path.string());
    ASSERT_TRUE(fd);
    {
        io_faults::Injector counter;
        StatusRefused refused;
        EXPECT_FALSE(davo::open_for_reading(t.path.string()));
        EXPECT_FALSE(davo::open_for_update(t.path.string()));
        davo::remove_planted_entry(link.string());
        davo::SizedReader reader(fd.get());
        unsigned char buf[16];
        EXPECT_EQ(reader.read(buf), -1);
        EXPECT_EQ(counter.calls(io_faults::Call::read), 0u);
        EXPECT_EQ(counter.calls(io_faults::Call::open), 3u);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test_files::slurp(t.path), "earlier");
}

// Layered over the calls in place when it is made, for what one failing
// call cannot stand for: the directory refuses every new file (EACCES), or
// the first rename fails with `error` (EXDEV: from another filesystem;
// EPERM: a name the directory keeps).
class Refusals {
public:
    Refusals(bool new_files, int first_rename) {
        auto& ops = davo::sys::ops();
        inner_ = ops;
        new_files_ = new_files;
        first_rename_ = first_rename;
        ops.open = [](const char* p, int f, mode_t m) {
            if (new_files_ && (f & O_CREAT)) {
                errno = EACCES;
                return -1;
            }
            return inner_.open(p, f, m);
        };
        ops.rename = [](const char* a, const char* b) {
            if (const int e = std::exchange(first_rename_, 0)) {
                errno = e;
                return -1;
            }
            return inner_.rename(a, b);
        };
    }
    ~Refusals() { davo::sys::ops() = inner_; }
    Refusals(const Refusals&) = delete;
    Refusals& operator=(const Refusals&) = delete;

private:
    static inline davo::sys::Ops inner_{};
    static inline bool new_files_ = false;
    static inline int first_rename_ = 0;
};

constexpr char kNew[] = "new, longer text";

// One seam call of a rewrite failing, in a directory that takes new files
// or refuses them, or where the first rename fails: what the rewrite gives,
// what the target holds then, and that nothing is left beside it.
struct RewriteCase {
    io_faults::Call call;
    std::size_t n;
    int error;
    bool new_files_refused;
    int first_rename;
    bool ok;
    std::string content;
};

// What a rewrite in place leaves when it fails after the file was marked:
// its first byte 0.
const std::string kTorn = std::string(1, '\0') + (kNew + 1);

void expect_rewrite(const RewriteCase& c, const std::function<bool(const Target&)>& rewrite) {
    std::string trace = io_faults::Fault{c.call, c.n, c.error}.describe();
    if (c.new_files_refused) trace += ", no new files";
    if (c.first_rename) trace += std::string(", first rename: ") + std::strerror(c.first_rename);
    SCOPED_TRACE(trace);
    Target t;
    bool ok;
    {
        io_faults::Injector fail(c.call, c.n, c.error);
        Refusals refusals(c.new_files_refused, c.first_rename);
        ok = rewrite(t);
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(test_files::slurp(t.path), c.content);
    EXPECT_EQ(test_files::listing(t.dir.path()), "target\n");
}

TEST(FileIoSeam, ARewriteWithACallFailing) {
    using io_faults::Call;
    const RewriteCase cases[] = {
        {Call::open, 1, EACCES, false, 0, true, kNew},  // the new file refused: in place
        {Call::open, 1, EPERM, false, 0, true, kNew},
        {Call::open, 1, EIO, false, 0, false, "earlier"},
        {Call::open, 1, EIO, true, 0, false, "earlier"},  // the target, opened in place
        {Call::write, 1, ENOSPC, false, 0, false, "earlier"},
        {Call::fremovexattr, 1, ENOTSUP, false, 0, true, kNew},  // no ACLs on this filesystem
        {Call::fremovexattr, 1, EIO, false, 0, false, "earlier"},
        {Call::lgetxattr, 1, ENOTSUP, false, 0, true, kNew},
        {Call::lgetxattr, 1, EIO, false, 0, false, "earlier"},
        {Call::open, 2, EIO, false, EPERM, false, "earlier"},  // the kept name: the copy
        {Call::ftruncate, 1, EIO, true, 0, false, kTorn},     // written, but not ended
        {Call::write, 1, EIO, true, 0, false, "earlier"},     // the mark not written
        {Call::fsync, 1, EIO, true, 0, false, kTorn.substr(0, 1) + "arlier"},  // the mark not flushed
        {Call::write, 2, EIO, true, 0, false, kTorn.substr(0, 1) + "arlier"},  // the rest not written
        {Call::fsync, 2, EIO, true, 0, false, kTorn},         // the rest not flushed
        {Call::write, 3, EIO, true, 0, false, kTorn},         // the first byte not written
    };
    for (const auto& c : cases)
        expect_rewrite(c, [](const Target& t) { return davo::write_file(t.path.string(), kNew, davo::InPlace::marked); });
}

// install_file: a made file renamed over the target, copied where it is on
// another filesystem (EXDEV) or the directory refuses the rename (EACCES),
// written in place where the directory keeps the name (EPERM); the made
// file is gone afterwards either way.
TEST(FileIoSeam, AnInstallWithACallFailing) {
    using io_faults::Call;
    const RewriteCase cases[] = {
        {Call::rename, 1, EXDEV, false, 0, true, kNew},
        {Call::rename, 1, EACCES, false, 0, true, kNew},
        {Call::rename, 1, EIO, false, 0, false, "earlier"},
        {Call::rename, 1, EPERM, false, 0, true, kNew},
        {Call::read, 1, EIO, false, EXDEV, false, "earlier"},
        {Call::rename, 1, EIO, false, EXDEV, false, "earlier"},  // the copy's own
        {Call::open, 2, EIO, false, EPERM, false, "earlier"},
        {Call::write, 1, EIO, false, EPERM, false, "earlier"},
        {Call::ftruncate, 1, EIO, false, EPERM, false, kTorn},
        {Call::write, 2, EIO, false, EPERM, false, kTorn.substr(0, 1) + "arlier"},
    };
    for (const auto& c : cases)
        expect_rewrite(c, [](const Target& t) {
            const fs::path made = t.dir / "made";
            test_files::spit(made, kNew);
            return davo::install_file(made.string(), t.path.string(), davo::InPlace::marked);
        });
}

// A name kept by the directory, with no file of trust at it (a link), is
// not written through: the install fails and the link stays.
TEST(FileIoSeam, AnInstallOverAKeptLinkFails) {
    Target t;
    const fs::path link = t.dir / "link", made = t.dir / "made";
    fs::create_symlink("target", link);
    test_files::spit(made, kNew);
    {
        Refusals refusals(false, EPERM);
        EXPECT_FALSE(davo::install_file(made.string(), link.string(), davo::InPlace::marked));
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test_files::slurp(t.path), "earlier");
    EXPECT_EQ(test_files::listing(t.dir.path()), "link\ntarget\n");
}

// A write that failed fails every later one and the commit, and a commit
// of an output that could not be made fails; the target stays as it was.
TEST(FileIoSeam, AnOutputThatFailedCommitsNothing) {
    Target t;
    {
        davo::AtomicOutput out(t.path.string(), davo::InPlace::marked);
        io_faults::Injector fail(io_faults::Call::write, 1, EIO);
        EXPECT_FALSE(out.write(davo::bytes_of("new")));
        EXPECT_FALSE(out.write(davo::bytes_of("more")));
        EXPECT_FALSE(out.commit());
    }
    {
        io_faults::Injector fail(io_faults::Call::faccessat, 1, EACCES);
        davo::AtomicOutput out(t.path.string(), davo::InPlace::marked);
        EXPECT_FALSE(out.ok());
        EXPECT_FALSE(out.commit());
    }
    EXPECT_EQ(test_files::slurp(t.path), "earlier");
    EXPECT_EQ(test_files::listing(t.dir.path()), "target\n");
}

// Another file put at the target's name after it was examined is not
// written in place: the rewrite fails and that file stays as it is.
TEST(FileIoSeam, AFileSwappedInBeforeAnInPlaceRewriteIsLeftAlone) {
    Target t;
    static std::string swap_from, swap_to;
    swap_from = (t.dir / "other").string();
    swap_to = t.path.string();
    test_files::spit(swap_from, "other");
    {
        Refusals refusals(true, 0);
        static davo::sys::Ops inner;
        inner = davo::sys::ops();
        davo::sys::ops().open = [](const char* p, int f, mode_t m) {
            if (p == swap_to) inner.rename(swap_from.c_str(), swap_to.c_str());
            return inner.open(p, f, m);
        };
        EXPECT_FALSE(davo::write_file(t.path.string(), kNew, davo::InPlace::marked));
    }
    EXPECT_EQ(test_files::slurp(t.path), "other");
    EXPECT_EQ(test_files::listing(t.dir.path()), "target\n");
}

// A private temporary whose filling failed counts as refused by its
// directory where the error says the filesystem is full or failing, or
// where one more page does not fit; where the filling failed for another
// reason and there is room, or nothing can be looked at, it does not.
TEST(FileIoSeam, ATemporaryThatTookNoDataTellsWhy) {
    using io_faults::Call;
    const struct {
        int error;
        Call call;
        int call_error;
        bool refused;
    } cases[] = {
        {ENOSPC, Call::open, 0, true},   {EDQUOT, Call::open, 0, true},
        {EIO, Call::open, 0, true},      {EACCES, Call::open, 0, false},
        {EACCES, Call::write, ENOSPC, true}, {EACCES, Call::write, EACCES, false},
        {EACCES, Call::lseek, ESPIPE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(std::strerror(c.error)) + ", " + io_faults::name(c.call) + " " +
                     std::strerror(c.call_error));
        ScratchDir dir;
        davo::Fd fd(::open((dir / "f").c_str(), O_RDWR | O_CREAT, 0600));
        ASSERT_TRUE(fd);
        io_faults::Injector fail(c.call, c.call_error ? 1 : 0, c.call_error);
        EXPECT_EQ(davo::refuses_data(c.error, fd.get()), c.refused);
    }
}

}  // namespace
