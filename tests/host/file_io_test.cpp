#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/file_io.hpp"
#include "host/syscalls.hpp"
#include "namespaces.hpp"
#include "no_new_files.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::ScratchDir;

// TMPDIR set to a value, or unset, for the object's lifetime.
class Tmpdir {
public:
    explicit Tmpdir(const std::optional<std::string>& value) {
        if (const char* v = std::getenv("TMPDIR")) old_ = v;
        if (value)
            setenv("TMPDIR", value->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ~Tmpdir() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    Tmpdir(const Tmpdir&) = delete;
    Tmpdir& operator=(const Tmpdir&) = delete;

private:
    std::optional<std::string> old_;
};

// While alive, someone else's file appears at each of the first `clashes`
// names the library tries to create exclusively, just before it does.
class Clashes {
public:
    explicit Clashes(int clashes) {
        left_ = clashes;
        taken_.clear();
        davo::sys::ops().open = &open;
    }
    ~Clashes() { davo::sys::ops().open = davo::sys::real_ops().open; }
    Clashes(const Clashes&) = delete;
    Clashes& operator=(const Clashes&) = delete;
    static const std::vector<std::string>& taken() { return taken_; }

private:
    static int open(const char* path, int flags, mode_t mode) {
        if ((flags & O_EXCL) && left_ > 0) {
            --left_;
            taken_.push_back(path);
            test_files::spit(path, "theirs");
        }
        return davo::sys::real_ops().open(path, flags, mode);
    }
    static inline int left_ = 0;
    static inline std::vector<std::string> taken_;
};

TEST(PrivateTemp, ANameClashTakesAnotherNameAndLeavesTheOtherFile) {
    ScratchDir d;
    Tmpdir tmpdir(d.str());
    auto temp = [] {
        Clashes clashes(3);
        return davo::create_private_temp("resfile");
    }();
    ASSERT_TRUE(temp);
    ASSERT_EQ(Clashes::taken().size(), 3u);
    EXPECT_EQ(fs::path(temp->path()).parent_path(), d.path());
    struct stat st {};
    ASSERT_EQ(lstat(temp->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    const std::string path = temp->path();
    temp.reset();
    EXPECT_FALSE(fs::exists(path));
    for (const auto& other : Clashes::taken()) {
        EXPECT_NE(other, path);
        EXPECT_EQ(test_files::slurp(other), "theirs") << other;
    }
}

TEST(PrivateTemp, ClashesWithoutEndGiveUp) {
    ScratchDir d;
    Tmpdir tmpdir(d.str());
    Clashes clashes(1 << 20);
    EXPECT_FALSE(davo::create_private_temp("resfile"));
    EXPECT_LT(Clashes::taken().size(), 1000u);
}

// TMPDIR names the directory; set but empty, or unset, it is /tmp.
TEST(PrivateTemp, AnEmptyTmpdirMeansTmp) {
    ScratchDir d;
    struct Case {
        std::optional<std::string> tmpdir;
        fs::path dir;
    };
    for (const auto& c : {Case{d.str(), d.path()}, Case{"", "/tmp"}, Case{std::nullopt, "/tmp"}}) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
        Tmpdir tmpdir(c.tmpdir);
        auto temp = davo::create_private_temp("resfile");
        ASSERT_TRUE(temp);
        EXPECT_EQ(fs::path(temp->path()).parent_path(), c.dir);
        EXPECT_TRUE(fs::path(temp->path()).filename().string().starts_with("resfile."));
        EXPECT_TRUE(fs::is_regular_file(temp->path()));
    }
}

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

void write_text(davo::AtomicOutput& out, std::string_view text) {
    ASSERT_TRUE(out.write(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size())));
}

// Rewritten in place, a file keeps its old content until the first byte
// goes in, and loses the old tail only at commit().
TEST(AtomicOutput, InPlaceTheOldContentStaysUntilWrittenAndItsTailGoesAtCommit) {
    ScratchDir d;
    const fs::path f = d / "record";
    test_files::spit(f, "a longer earlier content\n");
    const ino_t inode = inode_of(f);
    NoNewFiles refused;
    {
        davo::AtomicOutput out(f.string());
        ASSERT_TRUE(out.ok());
    }
    EXPECT_EQ(test_files::slurp(f), "a longer earlier content\n");
    {
        davo::AtomicOutput out(f.string());
        write_text(out, "new\n");
        EXPECT_EQ(test_files::slurp(f), "new\nnger earlier content\n");
        ASSERT_TRUE(out.commit());
    }
    EXPECT_EQ(test_files::slurp(f), "new\n");
    EXPECT_EQ(inode_of(f), inode);
    EXPECT_EQ(test_files::listing(d.path()), "record\n");
}

// Where no new file can be made, a name with no file, a link, or a file
// planted in a sticky directory cannot be rewritten in place.
TEST(AtomicOutput, InPlaceNeedsAWritableFileOfTrust) {
    ScratchDir d;
    test_files::spit(d / "elsewhere", "elsewhere\n");
    fs::create_symlink(d / "elsewhere", d / "link");
    fs::create_directory(d / "sticky");
    fs::permissions(d / "sticky", fs::perms(01777));
    test_files::spit(d / "sticky/planted", "planted\n");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((d / "sticky/planted").c_str(), 4242, 4242), 0);
    }
    NoNewFiles refused;
    for (const char* name : {"missing", "link", "sticky/planted"}) {
        SCOPED_TRACE(name);
        if (std::string_view(name) == "sticky/planted" && !root) continue;
        davo::AtomicOutput out((d / name).string());
        EXPECT_FALSE(out.ok());
    }
    EXPECT_EQ(test_files::slurp(d / "elsewhere"), "elsewhere\n");
    EXPECT_EQ(test_files::listing(d.path()), "elsewhere\nlink\nsticky\n");
    if (!root) GTEST_SKIP() << "the planted file needs root to give it to another user";
}

// A TMPDIR in which no file can be made counts as unset: the temporary is
// made in /tmp.
TEST(PrivateTemp, AnUnusableTmpdirMeansTmp) {
    ScratchDir d;
    test_files::spit(d / "file", "");
    for (const fs::path& dir : {d / "missing", d / "file", d / "file/below"}) {
        SCOPED_TRACE(dir);
        Tmpdir tmpdir(dir.string());
        auto temp = davo::create_private_temp("resfile");
        ASSERT_TRUE(temp);
        EXPECT_EQ(fs::path(temp->path()).parent_path(), "/tmp");
        EXPECT_TRUE(fs::is_regular_file(temp->path()));
    }
    EXPECT_EQ(test_files::listing(d.path()), "file\n");
}

// Not writable, even for root: a read-only mount in a namespace of the
// child's own.
TEST(PrivateTemp, AReadOnlyTmpdirMeansTmp) {
    ScratchDir d;
    const fs::path dir = d / "ro";
    fs::create_directory(dir);
    const auto rc = test_ns::run_with_private_mounts([&] {
        if (mount("davo-test", dir.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) return 77;
        Tmpdir tmpdir(dir.string());
        auto temp = davo::create_private_temp("resfile");
        if (!temp) return 1;
        return fs::path(temp->path()).parent_path() == "/tmp" ? 0 : 2;
    });
    if (!rc) GTEST_SKIP() << "mount namespaces are not permitted here";
    EXPECT_EQ(*rc, 0);
}

}  // namespace
