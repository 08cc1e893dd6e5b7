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
#include <string>

#include "as_user.hpp"
#include "forked.hpp"
#include "host/atomic_output.hpp"
#include "host/file_io.hpp"
#include "host/private_temp.hpp"
#include "host/syscalls.hpp"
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
            EXPECT_FALSE(davo::write_file(t.path.string(), "new"));
        }
        EXPECT_EQ(test_files::slurp(t.path), "earlier");
        EXPECT_EQ(test_files::listing(t.dir.path()), "target\n");
    }
}

// An owner or group that cannot be given for a reason other than the
// caller's rights (EPERM) or an id without a mapping (EINVAL) fails the
// rewrite, at the first attempt (owner and group) and at the second (the
// group alone); the target stays and nothing is left beside it.
TEST(FileIoSeam, AnOwnerThatCannotBeGivenForAnotherReasonFailsTheRewrite) {
    const struct {
        int first, second;
    } cases[] = {{EIO, 0}, {ENOSPC, 0}, {EPERM, EIO}, {EINVAL, EROFS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(std::strerror(c.first)) + ", then " + std::strerror(c.second));
        Target t;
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
            EXPECT_FALSE(davo::write_file(t.path.string(), "new"));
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
            return davo::write_file(t.path.string(), "new") ? 0 : 1;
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

}  // namespace
