// Every file the library rewrites, and the targets of kithost seal and
// unseal, end up as a rewrite in place would leave them: the owner, group,
// mode and ACL of the file replaced; nothing lent by a file another user
// planted in a sticky directory; a file the caller may not write left byte
// for byte; and a writable file in a directory that takes no new file, or
// keeps its name from the caller, rewritten in place. The cases give files
// to a second user and run as one, so they need root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "as_user.hpp"
#include "fake_host.hpp"
#include "forked.hpp"
#include "kit_fixture.hpp"
#include "stand_ins.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::slurp;
using test_files::spit;
using test_files::unseal_text;

// The second user and its group, and a third of each; no account needs to
// exist for them.
constexpr uid_t kOther = as_user::kUid;
constexpr gid_t kOtherGroup = as_user::kGid;
constexpr uid_t kThird = 4244;
constexpr gid_t kThirdGroup = 4245;

const std::string kEarlier = "earlier content\n";

// A kit root, the report that AREVFILE names, and kithost's inputs, all
// reachable by the second user; the temporary directory is one anybody may
// write, as /tmp is.
struct Scene {
    Scene() {
        fs::permissions(root.root.scratch().path(), fs::perms(0755));
        fs::permissions(root.root.scratch() / "tmp", fs::perms(01777));
        root.root.suite_dir("tape");
        root.root.suite_dir("cdrom");
        spit(report, "report\n");
        test_files::seal_text(report.string() + ".tmp", "unsealed report\n");
        test_files::seal_text(root.root.common_snapshot(), "CPU: i486\nSYSTEM_\n");
        spit(plain, "plain for kithost\n");
        test_files::seal_text(sealed, "sealed for kithost\n");
    }
    kit::RootScene root;
    fs::path report = root.root.scratch() / "report";
    fs::path plain = root.root.scratch() / "kithost.plain";
    fs::path sealed = root.root.scratch() / "kithost.sealed";
    kit::EnvVar arevfile{"AREVFILE", report.string()};
};

#ifdef KITHOST
int run_kithost(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KITHOST};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = forked::spawn(argv);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
#endif

struct Operation {
    const char* name;
    fs::path (*target)(const Scene&);
    // Its result: 0, or the operation's usual failure result (setfileinfo's
    // only after its message 9999, else 98).
    int (*run)(const Scene&);
    int failure;
    std::string (*content)(const fs::path&);
    std::string expected;
    // The kit's fixed names that it writes beside the target as well.
    std::vector<std::string> companions;
    // What a failure leaves beside the target (b_setrunstat's plain record).
    std::vector<std::string> left_on_failure;
    // A plain target, which nothing could tell torn: never rewritten in
    // place, the rewrite fails instead.
    bool plain = false;
};

int seal_report(const Scene& s) {
    fake_host::reset();
    const int rc = setfileinfo(kit::kParent, s.root.root.path().c_str());
    const auto& w = fake_host::record().warnings;
    if (rc == 0) return w.empty() ? 0 : 98;
    return w.size() == 1 && w[0].number == 9999 ? rc : 98;
}

const Operation kOperations[] = {
    {"b_setrunstat", [](const Scene& s) { return s.root.root / "tape/tape_stat"; },
     [](const Scene& s) { return kit::set_run_status(s.root.root.path(), "tape", "1"); }, 1, unseal_text,
     "P", {"tape_tmp"}, {"tape_tmp"}},
    {"setfileinfo", [](const Scene& s) { return fs::path(s.report.string() + ".arv"); }, seal_report, 1,
     unseal_text, "report\n", {}, {}},
    {"newfileinfo", [](const Scene& s) { return fs::path(s.report.string() + ".inf"); },
     [](const Scene&) { return newfileinfo(); }, 1, slurp, "unsealed report\n", {}, {}, true},
    // The stamping reports nothing: its failure is 0 too.
    {"b_testfileinfo", [](const Scene& s) { return s.root.root.suite_snapshot("cdrom"); },
     [](const Scene& s) { return kit::stamp(s.root.root, "cdrom"); }, 0, unseal_text,
     "CPU: i486\ncdrom__\n", {"hbainfo.tmp"}, {}},
#ifdef KITHOST
    {"kithost seal", [](const Scene& s) { return s.root.root.scratch() / "kithost.out"; },
     [](const Scene& s) {
         return run_kithost({"seal", s.plain.string(), (s.root.root.scratch() / "kithost.out").string()});
     },
     1, unseal_text, "plain for kithost\n", {}, {}},
    {"kithost unseal", [](const Scene& s) { return s.root.root.scratch() / "kithost.out"; },
     [](const Scene& s) {
         return run_kithost({"unseal", s.sealed.string(), (s.root.root.scratch() / "kithost.out").string()});
     },
     1, slurp, "sealed for kithost\n", {}, {}, true},
#endif
};

enum class Owner { other, caller, before };
enum class Outcome { replaced, in_place, refused };

struct Case {
    const char* name;
    bool as_other;  // the operation runs as the second user, else as root
    mode_t dir_mode;
    bool dir_of_other;  // the target's directory belongs to the second user, else to root
    mode_t file_mode;
    Outcome outcome;
    Owner owner;  // of the target afterwards: the second user's, the caller's, or as before
    mode_t mode;  // of the target afterwards (umask 022)
    uid_t file_uid = kOther;  // of the target before
    gid_t file_gid = kOtherGroup;
};

const Case kCases[] = {
    {"another user's file rewritten by root", false, 0755, false, 0640, Outcome::replaced, Owner::other, 0640},
    {"another user's read-only file rewritten by root", false, 0755, false, 0444, Outcome::replaced, Owner::other,
     0444},
    {"a file planted in a sticky directory", false, 01777, false, 0666, Outcome::replaced, Owner::caller, 0644},
    {"a file of the sticky directory's owner", false, 01777, true, 0660, Outcome::replaced, Owner::other, 0660},
    {"a read-only file of the caller", true, 0755, true, 0444, Outcome::refused, Owner::other, 0444},
    {"a writable file in a directory that takes no new file", true, 0755, false, 0600, Outcome::in_place,
     Owner::other, 0600},
    // The sticky bit keeps the name from the caller, not the file.
    {"a writable file of the sticky directory's owner, for another user", true, 01777, false, 0666,
     Outcome::in_place, Owner::before, 0666, 0, 0},
    {"a file planted in a sticky directory, for another user", true, 01777, false, 0666, Outcome::refused,
     Owner::before, 0666, kThird, kThirdGroup},
    // The caller's group is not to read what the group it may not give
    // could not.
    {"the caller's file in a group it is not in", true, 0755, true, 0640, Outcome::replaced, Owner::caller, 0600,
     kOther, kThirdGroup},
};

// Where the directory takes no new file, the kit's fixed names must be
// there and writable beforehand.
bool takes_no_new_file(const Case& c) { return c.as_other && !c.dir_of_other && (c.dir_mode & S_IWOTH) == 0; }

struct stat status_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

void give_to_other(const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), kOther, kOtherGroup), 0) << p; }

// The operation as the case's caller, in a child: its result as exit status.
forked::Outcome run_as(const Case& c, const Operation& op, const Scene& s) {
    return forked::run([&] {
        ::umask(022);
        if (c.as_other && !as_user::become()) return 97;
        return op.run(s);
    });
}

class RewriteRights : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kStandIns);
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to a second user and to run as one";
    }
};

TEST_F(RewriteRights, EveryRewriteLeavesWhatAnInPlaceWriteWould) {
    for (const auto& op : kOperations) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(op.name) + ": " + c.name);
            Scene s;
            const fs::path target = op.target(s);
            const fs::path dir = target.parent_path();
            spit(target, kEarlier);
            ASSERT_EQ(::chown(target.c_str(), c.file_uid, c.file_gid), 0);
            ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
            for (const auto& name : op.companions) {
                if (!takes_no_new_file(c)) continue;
                spit(dir / name, "");
                give_to_other(dir / name);
            }
            if (c.dir_of_other) give_to_other(dir);
            ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
            const std::set<std::string> listing = names_in(dir);
            // Held open, so that a new file cannot get the old one's inode.
            const int old = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(old, 0);
            const struct stat before = status_of(target);

            const auto outcome = run_as(c, op, s);
            const struct stat after = status_of(target);
            const Outcome expected =
                c.outcome == Outcome::in_place && op.plain ? Outcome::refused : c.outcome;
            if (expected == Outcome::refused) {
                EXPECT_EQ(outcome.describe(), "exited with status " + std::to_string(op.failure));
                EXPECT_EQ(slurp(target), kEarlier);
                EXPECT_EQ(after.st_ino, before.st_ino);
                std::set<std::string> left = listing;
                for (const auto& name : op.left_on_failure)
                    if (fs::exists(dir / name)) left.insert(name);
                EXPECT_EQ(names_in(dir), left);
            } else {
                EXPECT_TRUE(outcome.ok()) << outcome.describe();
                EXPECT_EQ(op.content(target), op.expected);
                EXPECT_EQ(names_in(dir), listing) << "nothing left beside the target";
                if (expected == Outcome::in_place) {
                    EXPECT_EQ(after.st_ino, before.st_ino) << "not rewritten in place";
                } else {
                    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
                }
            }
            EXPECT_EQ(after.st_mode & 07777, c.mode);
            switch (c.owner) {
            case Owner::other:
                EXPECT_EQ(after.st_uid, kOther);
                EXPECT_EQ(after.st_gid, kOtherGroup);
                break;
            case Owner::caller:
                EXPECT_EQ(after.st_uid, c.as_other ? kOther : geteuid());
                EXPECT_EQ(after.st_gid, c.as_other ? kOtherGroup : getegid());
                break;
            case Owner::before:
                EXPECT_EQ(after.st_uid, c.file_uid);
                EXPECT_EQ(after.st_gid, c.file_gid);
                break;
            }
            ::close(old);
        }
    }
}

// A POSIX ACL in the kernel's format: version 2, then (tag, permissions, id)
// for each entry.
std::string acl(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
    std::string bytes;
    const auto put = [&bytes](auto value) {
        for (std::size_t i = 0; i < sizeof value; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(std::uint32_t{2});
    for (const auto& [tag, perms, id] : entries) {
        put(tag);
        put(perms);
        put(id);
    }
    return bytes;
}

constexpr std::uint32_t kNoId = 0xFFFFFFFF;
// The third user may read and write; the file's group none of it, though
// its group bits (the mask) show rw.
const std::string kThirdMayWrite =
    acl({{0x01, 6, kNoId}, {0x02, 6, kThird}, {0x04, 0, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});

std::optional<std::string> access_acl(const fs::path& p) {
    char buf[512];
    const ssize_t n = ::lgetxattr(p.c_str(), "system.posix_acl_access", buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// A replaced file keeps the access ACL of the one it replaces, and gets
// none where that had none, whatever the directory's default ACL gives a
// new file: the third user may write it as before and the file's group may
// not, and nobody the old file kept out is let in.
TEST_F(RewriteRights, AReplacedFileKeepsTheAccessAclOfTheOld) {
    for (const auto& op : kOperations) {
        for (const bool with_acl : {true, false}) {
            SCOPED_TRACE(std::string(op.name) + (with_acl ? ": a file with an ACL" : ": a default ACL only"));
            Scene s;
            const fs::path target = op.target(s);
            spit(target, kEarlier);
            give_to_other(target);
            ASSERT_EQ(::chmod(target.c_str(), with_acl ? 0660 : 0640), 0);
            const int rc = with_acl ? ::lsetxattr(target.c_str(), "system.posix_acl_access", kThirdMayWrite.data(),
                                                  kThirdMayWrite.size(), 0)
                                    : ::lsetxattr(target.parent_path().c_str(), "system.posix_acl_default",
                                                  kThirdMayWrite.data(), kThirdMayWrite.size(), 0);
            if (rc != 0 && errno == ENOTSUP) GTEST_SKIP() << "this filesystem has no ACLs";
            ASSERT_EQ(rc, 0) << std::strerror(errno);
            const auto before = access_acl(target);

            const auto outcome = forked::run([&] {
                ::umask(022);
                return op.run(s);
            });
            EXPECT_TRUE(outcome.ok()) << outcome.describe();
            EXPECT_EQ(op.content(target), op.expected);
            EXPECT_EQ(access_acl(target), before);
            EXPECT_EQ(status_of(target).st_mode & 07777, with_acl ? 0660u : 0640u);
        }
    }
}

// The stamping's copy fails part-way where the earlier snapshot cannot be
// kept under a second name beside it (the suite directory takes no new
// file, or its sticky bit would keep the caller from removing that name
// again): it is written back in place, byte for byte, with its owner and
// mode, and nothing is left beside it.
TEST_F(RewriteRights, AFailedCopyKeepsTheEarlierSnapshotWhereNoSecondNameWouldDo) {
    struct Place {
        const char* name;
        mode_t dir_mode;
        uid_t file_uid;
        gid_t file_gid;
        mode_t file_mode;
    };
    for (const Place& p : {Place{"a directory that takes no new file", 0755, kOther, kOtherGroup, 0600},
                           Place{"a sticky directory, the file of its owner", 01777, 0, 0, 0666}}) {
        SCOPED_TRACE(p.name);
        Scene s;
        const fs::path target = s.root.root.suite_snapshot("cdrom");
        const fs::path dir = target.parent_path();
        // Longer than the stand-in copy lets through.
        std::string common = "CPU: i486\n";
        for (int i = 0; i < 20; ++i) common += "HBA " + std::to_string(i) + ": adsc\n";
        test_files::seal_text(s.root.root.common_snapshot(), common + "SYSTEM_\n");
        test_files::seal_text(target, "CPU: i486\ncdrom__\n");
        const std::string earlier = slurp(target);
        ASSERT_EQ(::chown(target.c_str(), p.file_uid, p.file_gid), 0);
        ASSERT_EQ(::chmod(target.c_str(), p.file_mode), 0);
        ASSERT_EQ(::chmod(dir.c_str(), p.dir_mode), 0);
        const fs::path bin = s.root.root.scratch() / "bin";
        fs::create_directory(bin);
        spit(bin / "cp", "#!/bin/sh\nhead -c 100 \"$1\" > \"$2/${1##*/}\"\nexit 1\n");
        fs::permissions(bin / "cp", fs::perms(0755));

        const auto outcome = forked::run([&] {
            const std::string path = bin.string() + ":" + std::getenv("PATH");
            if (setenv("PATH", path.c_str(), 1) != 0 || !as_user::become()) return 97;
            return kit::stamp(s.root.root, "cdrom");
        });
        EXPECT_TRUE(outcome.ok()) << outcome.describe();
        EXPECT_EQ(slurp(target), earlier);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"hbainfo"});
        const struct stat after = status_of(target);
        EXPECT_EQ(after.st_mode & 07777, p.file_mode);
        EXPECT_EQ(after.st_uid, p.file_uid);
        EXPECT_EQ(after.st_gid, p.file_gid);
    }
}

}  // namespace
