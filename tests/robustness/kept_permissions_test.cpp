// Every file the library rewrites keeps the permissions and the group that
// the site gave it; a file it makes anew gets 0666 less the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "fake_host.hpp"
#include "host/syscalls.hpp"
#include "kit_fixture.hpp"
#include "stand_ins.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::seal_text;
using test_files::slurp;
using test_files::spit;
using test_files::unseal_text;


const std::string kCommon = "CPU: i486\nSYSTEM_\n";

// A kit root with everything that the rewriting operations read, and the
// report file that AREVFILE names.
struct Scene {
    Scene() {
        root.root.suite_dir("tape");
        spit(report, "report\n");
        seal_text(report.string() + ".tmp", "unsealed report\n");
        seal_text(root.root.common_snapshot(), kCommon);
    }
    kit::RootScene root;
    fs::path report = root.root.scratch() / "report";
    kit::EnvVar arevfile{"AREVFILE", report.string()};
};

struct Rewrite {
    const char* name;
    fs::path (*target)(const Scene&);
    int (*run)(const Scene&);
    std::string (*content)(const fs::path&);
    std::string expected;
};

const Rewrite kRewrites[] = {
    {"b_setrunstat", [](const Scene& s) { return s.root.root / "tape/tape_stat"; },
     [](const Scene& s) { return kit::set_run_status(s.root.root.path(), "tape", "1"); },
     unseal_text, "P"},
    {"setfileinfo", [](const Scene& s) { return fs::path(s.report.string() + ".arv"); },
     [](const Scene& s) { return setfileinfo(kit::kParent, s.root.root.path().c_str()); },
     unseal_text, "report\n"},
    {"newfileinfo", [](const Scene& s) { return fs::path(s.report.string() + ".inf"); },
     [](const Scene&) { return newfileinfo(); }, slurp, "unsealed report\n"},
    {"b_testfileinfo", [](const Scene& s) { return s.root.root.suite_snapshot("cdrom"); },
     [](const Scene& s) { return kit::stamp(s.root.root, "cdrom"); }, unseal_text,
     "CPU: i486\ncdrom__\n"},
};

class Umask {
public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

// A group other than the process's own that it may give its files, if any.
std::optional<gid_t> other_group() {
    if (geteuid() == 0) return getegid() + 4242;
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    for (gid_t g : groups)
        if (g != getegid()) return g;
    return std::nullopt;
}

struct stat status_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

class KeptPermissions : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kStandIns);
        fake_host::reset();
    }
};

TEST_F(KeptPermissions, ARewrittenFileKeepsItsModeAndGroup) {
    const auto group = other_group();
    const struct {
        mode_t mode;
        mode_t umask;
    } kept[] = {
        // Narrower than a new file would be, and wider.
        {0600, 022},
        {0640, 077},
    };
    for (const auto& op : kRewrites) {
        for (const auto& k : kept) {
            SCOPED_TRACE(std::string(op.name) + " mode " + std::to_string(k.mode));
            Scene s;
            const fs::path target = op.target(s);
            ASSERT_EQ(op.run(s), 0) << "the first write";
            ASSERT_EQ(::chmod(target.c_str(), k.mode), 0);
            if (group) {
                ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), *group), 0);
            }
            const ino_t first = status_of(target).st_ino;
            // Kept linked, so that the new file cannot get the old one's
            // inode number.
            const fs::path old_link = target.string() + ".old";
            fs::create_hard_link(target, old_link);
            Umask umask(k.umask);
            ASSERT_EQ(op.run(s), 0);
            const struct stat st = status_of(target);
            EXPECT_NE(st.st_ino, first) << "not rewritten";
            EXPECT_EQ(st.st_mode & 07777, k.mode);
            if (group) {
                EXPECT_EQ(st.st_gid, *group);
            }
            EXPECT_EQ(op.content(target), op.expected);
        }
    }
    if (!group) GTEST_SKIP() << "modes checked; no second group to check the group with";
}

TEST_F(KeptPermissions, ANewFileGetsTheUmasksMode) {
    for (const auto& op : kRewrites) {
        SCOPED_TRACE(op.name);
        Scene s;
        Umask umask(026);
        ASSERT_EQ(op.run(s), 0);
        const struct stat st = status_of(op.target(s));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_gid, getegid());
        EXPECT_EQ(op.content(op.target(s)), op.expected);
    }
}

// Set-ID bits are not carried over to a file of new content.
TEST_F(KeptPermissions, SetIdBitsAreDropped) {
    Scene s;
    const fs::path target = kRewrites[0].target(s);
    ASSERT_EQ(kRewrites[0].run(s), 0);
    ASSERT_EQ(::chmod(target.c_str(), 06640), 0);
    ASSERT_EQ(kRewrites[0].run(s), 0);
    EXPECT_EQ(status_of(target).st_mode & 07777, 0640u);
}

// A group the process may not set is left to the default, and the mode is
// still kept; a mode that cannot be set fails the write and keeps the
// old file.
TEST_F(KeptPermissions, AGroupRefusedIsPassedOverAModeRefusedFailsTheWrite) {
    for (auto [fchown_error, fchmod_error] : {std::pair{EPERM, 0}, std::pair{EINVAL, 0}, std::pair{EPERM, EIO}}) {
        SCOPED_TRACE(testing::Message() << fchown_error << " " << fchmod_error);
        Scene s;
        const auto& op = kRewrites[0];
        const fs::path target = op.target(s);
        ASSERT_EQ(kit::set_run_status(s.root.root.path(), "tape", "0"), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        const std::string before = slurp(target);
        static int error, group_error;
        error = fchmod_error;
        group_error = fchown_error;
        davo::sys::ops().fchown = [](int, uid_t, gid_t) {
            errno = group_error;
            return -1;
        };
        davo::sys::ops().fchmod = [](int fd, mode_t m) {
            if (error == 0) return davo::sys::real_ops().fchmod(fd, m);
            errno = error;
            return -1;
        };
        const int rc = op.run(s);
        davo::sys::ops() = davo::sys::real_ops();
        if (fchmod_error == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(unseal_text(target), "P");
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(slurp(target), before);
        }
        EXPECT_EQ(status_of(target).st_mode & 07777, 0600u);
        EXPECT_EQ(test_files::listing(s.root.root / "tape"),
                  fchmod_error == 0 ? "tape_stat\n" : "tape_stat\ntape_tmp\n");
    }
}

}  // namespace
