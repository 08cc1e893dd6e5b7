#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/atomic_output.hpp"
#include "host/file_io.hpp"
#include "host/fresh_name.hpp"
#include "host/private_temp.hpp"
#include "host/text_finder.hpp"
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
        // The old value is copied, since setenv may invalidate the pointer getenv returned; an
        // empty old_ means the variable was unset.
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
    // With `plant`, each clashing name gets a file of another's; without,
    // the open only fails as it would then, and nothing is left on disk
    // (for names in the shared /tmp, where another process's sweep may
    // take such a file away before the open).
    explicit Clashes(int clashes, bool plant = true) {
        left_ = clashes;
        plant_ = plant;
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
            if (!plant_) {
                errno = EEXIST;
                return -1;
            }
            test_files::spit(path, "theirs");
        }
        return davo::sys::real_ops().open(path, flags, mode);
    }
    static inline int left_ = 0;
    static inline bool plant_ = true;
    static inline std::vector<std::string> taken_;
};

TEST(PrivateTemp, ANameClashTakesAnotherNameAndLeavesTheOtherFile) {
    ScratchDir d;
    Tmpdir tmpdir(d.str());
    auto temp = [] {
        // The guard ends with the lambda, so the real open is back for the checks, while the
        // static list of names outlives it.
        Clashes clashes(3);
        return davo::create_private_temp("resfile");
    }();
    ASSERT_TRUE(temp);
    ASSERT_EQ(Clashes::taken().size(), 3u);
    EXPECT_EQ(fs::path(temp->path()).parent_path(), d.path());
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path would fail the regular file
    // check.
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
    // TMPDIR first, then /tmp.
    Clashes clashes(1 << 20, false);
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
// goes in; from then on its first byte is 0 (a file no unsealer takes)
// until commit(), which drops the old tail and then writes the true first
// byte. Where a rewrite in place is refused, the file stays as it is.
TEST(AtomicOutput, InPlaceTheOldContentStaysUntilWrittenAndItsTailGoesAtCommit) {
    ScratchDir d;
    const fs::path f = d / "record";
    test_files::spit(f, "a longer earlier content\n");
    const ino_t inode = inode_of(f);
    NoNewFiles refused;
    {
        davo::AtomicOutput out(f.string(), davo::InPlace::marked);
        ASSERT_TRUE(out.ok());
    }
    EXPECT_EQ(test_files::slurp(f), "a longer earlier content\n");
    {
        davo::AtomicOutput out(f.string(), davo::InPlace::marked);
        write_text(out, "new\n");
        EXPECT_EQ(test_files::slurp(f), std::string("\0ew\nnger earlier content\n", 25));
        write_text(out, "er");
        EXPECT_EQ(test_files::slurp(f), std::string("\0ew\nerer earlier content\n", 25));
        ASSERT_TRUE(out.commit());
    }
    EXPECT_EQ(test_files::slurp(f), "new\ner");
    EXPECT_EQ(inode_of(f), inode);
    EXPECT_EQ(test_files::listing(d.path()), "record\n");
    {
        davo::AtomicOutput out(f.string(), davo::InPlace::refused);
        EXPECT_FALSE(out.ok());
        EXPECT_FALSE(out.write(davo::bytes_of("other")));
        EXPECT_FALSE(out.commit());
    }
    EXPECT_EQ(test_files::slurp(f), "new\ner");
    // A first byte of 0 cannot mark the file: nothing of it goes in.
    {
        davo::AtomicOutput out(f.string(), davo::InPlace::marked);
        EXPECT_FALSE(out.write(davo::bytes_of(std::string_view("\0zero", 5))));
        EXPECT_FALSE(out.commit());
    }
    EXPECT_EQ(test_files::slurp(f), "new\ner");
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
        davo::AtomicOutput out((d / name).string(), davo::InPlace::marked);
        EXPECT_FALSE(out.ok());
    }
    EXPECT_EQ(test_files::slurp(d / "elsewhere"), "elsewhere\n");
    EXPECT_EQ(test_files::listing(d.path()), "elsewhere\nlink\nsticky\n");
    if (!root) GTEST_SKIP() << "the planted file needs root to give it to another user";
}

// While alive, every rename fails with `error`, as it does over a file in a
// sticky directory (EPERM) or over one that something is mounted on (EBUSY).
class RenamesRefused {
public:
    explicit RenamesRefused(int error) {
        error_ = error;
        davo::sys::ops().rename = &rename;
    }
    ~RenamesRefused() { davo::sys::ops().rename = davo::sys::real_ops().rename; }
    RenamesRefused(const RenamesRefused&) = delete;
    RenamesRefused& operator=(const RenamesRefused&) = delete;

private:
    static int rename(const char*, const char*) {
        errno = error_;
        return -1;
    }
    static inline int error_ = 0;
};

// Where the directory keeps the target's name, a writable file there is
// rewritten in place, by an AtomicOutput and by install_file alike, and
// nothing is left beside it; a rename refused for another reason, a link at
// the name, or a rewrite in place refused, fails and leaves everything as
// it was.
TEST(AtomicOutput, AKeptNameIsRewrittenInPlace) {
    struct Case {
        const char* name;
        int error;
        bool link;
        bool rewritten;
        davo::InPlace rule = davo::InPlace::marked;
    };
    const Case cases[] = {
        {"sticky directory", EPERM, false, true},
        {"mounted on", EBUSY, false, true},
        {"other error", EIO, false, false},
        {"link at the name", EPERM, true, false},
        {"sticky directory, in place refused", EPERM, false, false, davo::InPlace::refused},
        {"mounted on, in place refused", EBUSY, false, false, davo::InPlace::refused},
    };
    for (const bool installed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(installed ? "install_file: " : "write_file: ") + c.name);
            ScratchDir d;
            const fs::path target = d / "record", made = d / "made", elsewhere = d / "elsewhere";
            test_files::spit(c.link ? elsewhere : target, "a longer earlier content\n");
            if (c.link) fs::create_symlink(elsewhere, target);
            ASSERT_EQ(chmod((c.link ? elsewhere : target).c_str(), 0640), 0);
            const std::string listing = test_files::listing(d.path());
            if (installed) test_files::spit(made, "new\n");
            const ino_t inode = inode_of(target);
            bool ok = false;
            {
                RenamesRefused refused(c.error);
                ok = installed ? davo::install_file(made.string(), target.string(), c.rule)
                               : davo::write_file(target.string(), "new\n", c.rule);
            }
            EXPECT_EQ(ok, c.rewritten);
            EXPECT_EQ(inode_of(target), inode);
            if (c.link) {
                EXPECT_EQ(test_files::slurp(elsewhere), "a longer earlier content\n");
            } else {
                EXPECT_EQ(test_files::slurp(target), c.rewritten ? "new\n" : "a longer earlier content\n");
                EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
            }
            // Nothing beside the target; install_file's `made` goes either way.
            EXPECT_EQ(test_files::listing(d.path()), listing);
        }
    }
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

namespace {

std::string contents_of(const fs::path& dir) {
    std::string names;
    for (const auto& e : fs::directory_iterator(dir)) names += e.path().filename().string() + " ";
    return names;
}

// Where the text first stands, fed in pieces of every size from one byte on
// (so that it is split between pieces at each of its places), and whole.
TEST(TextFinder, FindsTheFirstOccurrenceWhereverThePiecesAreCut) {
    const std::string marker = "SYSTEM_";
    const struct {
        std::string content;
        long long at;
    } cases[] = {
        {"", davo::kNowhere},
        {"SYSTEM", davo::kNowhere},
        {marker, 0},
        {"xSYSTEM_SYSTEM_", 1},
        {"SYSTEMSYSTEM_", 6},
        {"SSSSSSSSYSTEM_\n", 7},
        {std::string(40, 'x') + marker, 40},
        {"abc SYSTEM SYSTE_ SYSTEM_ x", 18},
        {std::string(40, 'x') + "SYSTEM", davo::kNowhere},
    };
    for (const auto& c : cases) {
        const auto bytes = davo::bytes_of(c.content);
        for (std::size_t piece = 1; piece <= bytes.size() + 1; ++piece) {
            davo::TextFinder finder(marker);
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                finder.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
            EXPECT_EQ(finder.found(), c.at) << c.content << ", pieces of " << piece;
        }
        davo::TextFinder whole(marker);
        whole.feed(bytes);
        EXPECT_EQ(whole.found(), c.at) << c.content;
        // What comes after the first occurrence changes nothing.
        if (c.at != davo::kNowhere) {
            whole.feed(davo::bytes_of(marker));
            EXPECT_EQ(whole.found(), c.at) << c.content;
        }
    }
}

TEST(OpenForUpdate, WritesInPlace) {
    ScratchDir d;
    const auto path = d / "file";
    test_files::spit(path, "abc SYSTEM_ def SYSTEM_\n");
    davo::Fd fd = davo::open_for_update(path.string());
    ASSERT_TRUE(fd);
    ASSERT_TRUE(davo::write_at(fd.get(), 4, davo::bytes_of("tape___")));
    ASSERT_TRUE(fd.close());
    EXPECT_EQ(test_files::slurp(path), "abc tape___ def SYSTEM_\n");
    // Never through a link, and never anything but a regular file.
    fs::create_symlink(path, d / "link");
    EXPECT_FALSE(davo::open_for_update((d / "link").string()));
    EXPECT_FALSE(davo::open_for_update(d.str()));
}

// A reader takes the length a file has when it is made: a file that turns
// out shorter cannot be read, and what grows behind it is not read.
TEST(SizedReader, ReadsTheLengthTheFileHadWhenOpened) {
    ScratchDir d;
    const auto path = d / "file";
    test_files::spit(path, "0123456789");
    davo::Fd fd = davo::open_for_reading(path.string());
    ASSERT_TRUE(fd);
    davo::SizedReader reader(fd.get());
    {
        std::FILE* grow = std::fopen(path.c_str(), "ab");
        std::fputs("more", grow);
        std::fclose(grow);
    }
    unsigned char buf[4];
    std::string got;
    for (long n; (n = reader.read(buf)) > 0;) got.append(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(got, "0123456789");

    davo::Fd again = davo::open_for_reading(path.string());
    davo::SizedReader shrinking(again.get());
    fs::resize_file(path, 5);
    unsigned char all[16];
    EXPECT_EQ(shrinking.read(all), -1);
}

TEST(ScratchFile, IsReadBackAndLeavesNothing) {
    ScratchDir d;
    Tmpdir tmpdir(d.str());
    {
        davo::Fd fd = davo::open_scratch_file();
        ASSERT_TRUE(fd);
        EXPECT_EQ(contents_of(d.path()), "");
        ASSERT_TRUE(davo::write_all(fd.get(), davo::bytes_of("N/T")));
        unsigned char back[8];
        EXPECT_EQ(davo::read_at(fd.get(), 0, back), 3);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 3), "N/T");
        struct stat st {};
        ASSERT_EQ(fstat(fd.get(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(contents_of(d.path()), "");
}

// A scratch file made where an unnamed file fails with `error`: by default
// as on a filesystem that has none.
int unnamed_file_error;
davo::Fd scratch_file_without_unnamed_files(int error = EOPNOTSUPP) {
    auto& ops = davo::sys::ops();
    unnamed_file_error = error;
    ops.open = [](const char* p, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = unnamed_file_error;
            return -1;
        }
        return davo::sys::real_ops().open(p, flags, mode);
    };
    davo::Fd fd = davo::open_scratch_file();
    ops = davo::sys::real_ops();
    return fd;
}

// A filesystem without unnamed files gets a named one, gone at once; so
// does a kernel without them, which takes O_TMPFILE for a directory opened
// for writing (EISDIR) or refuses the flags (EINVAL).
TEST(ScratchFile, WithoutUnnamedFilesANameIsRemovedAtOnce) {
    for (int error : {EOPNOTSUPP, EISDIR, EINVAL}) {
        SCOPED_TRACE(std::strerror(error));
        ScratchDir d;
        Tmpdir tmpdir(d.str());
        davo::Fd fd = scratch_file_without_unnamed_files(error);
        ASSERT_TRUE(fd);
        EXPECT_EQ(contents_of(d.path()), "");
        ASSERT_TRUE(davo::write_all(fd.get(), davo::bytes_of("P")));
        unsigned char back[2];
        EXPECT_EQ(davo::read_at(fd.get(), 0, back), 1);
    }
}

// Any other failure of an unnamed file is no missing feature: there is no
// scratch file, and no name is made instead.
TEST(ScratchFile, AnUnnamedFileRefusedOtherwiseGivesNone) {
    for (int error : {EACCES, ENOSPC, EIO}) {
        SCOPED_TRACE(std::strerror(error));
        ScratchDir d;
        Tmpdir tmpdir(d.str());
        EXPECT_FALSE(scratch_file_without_unnamed_files(error));
        EXPECT_EQ(contents_of(d.path()), "");
    }
}

// A TMPDIR that is not there counts as unset, as for the named temporaries.
TEST(ScratchFile, MadeInTmpWhereTmpdirIsNotThere) {
    ScratchDir d;
    Tmpdir tmpdir((d / "missing").string());
    davo::Fd fd = davo::open_scratch_file();
    ASSERT_TRUE(fd);
    EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get())).parent_path(), "/tmp");
}

// A directory below `base` whose path is `length` characters long.
fs::path deep_dir(const fs::path& base, std::size_t length) {
    fs::path deep = base;
    while (deep.string().size() + 1 < length)
        deep /= std::string(std::min<std::size_t>(200, length - deep.string().size() - 1), 'd');
    fs::create_directories(deep);
    return deep;
}

// A TMPDIR that is there and writable, but so deep that no file name below
// it fits the system's path limit, takes no file: it counts as unset, for
// the named temporaries and for a scratch file where the filesystem has no
// unnamed files.
TEST(ScratchFile, ATmpdirTooDeepForANameMeansTmp) {
    ScratchDir d;
    const fs::path deep = deep_dir(d.path(), PATH_MAX - 6);
    ASSERT_EQ(deep.string().size(), PATH_MAX - 6);
    Tmpdir tmpdir(deep.string());
    auto temp = davo::create_private_temp("resfile");
    ASSERT_TRUE(temp);
    EXPECT_EQ(fs::path(temp->path()).parent_path(), "/tmp");

    davo::Fd fd = scratch_file_without_unnamed_files();
    ASSERT_TRUE(fd);
    EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get())).parent_path(), "/tmp");
    EXPECT_TRUE(fs::is_empty(deep));
}

// A FIFO is no file to update in place, and a directory at a fixed name is
// no planted entry; both stay.
TEST(OpenForUpdate, OnlyARegularFileIsUpdatedAndADirectoryIsNotRemoved) {
    ScratchDir dir;
    const fs::path fifo = dir / "fifo", sub = dir / "sub";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(sub);
    EXPECT_FALSE(davo::open_for_update(fifo.string()));
    davo::remove_planted_entry(sub.string());
    EXPECT_EQ(test_files::listing(dir.path()), "fifo\nsub\n");
}

// The directory of a path: "." for a bare name, "/" for a name in the root.
TEST(DirectoryOf, ABareNameIsInTheCurrentDirectory) {
    const struct {
        const char *path, *dir;
    } cases[] = {{"name", "."}, {"/name", "/"}, {"a/b/name", "a/b"}, {"/a/name", "/a"}};
    for (const auto& c : cases) EXPECT_EQ(davo::directory_of(c.path), c.dir) << c.path;
}

// A descriptor moved onto itself stays open.
TEST(Fd, MovedOntoItselfStaysOpen) {
    ScratchDir dir;
    test_files::spit(dir / "f", "abc");
    davo::Fd fd = davo::open_for_reading((dir / "f").string());
    davo::Fd& same = fd;
    fd = std::move(same);
    ASSERT_TRUE(fd);
    unsigned char buf[3];
    EXPECT_TRUE(davo::read_exact(fd.get(), buf));
}

// An empty text stands at the very start, before anything is fed.
TEST(TextFinder, AnEmptyTextIsFoundAtTheStart) {
    davo::TextFinder finder("");
    EXPECT_EQ(finder.found(), 0);
    finder.feed(davo::bytes_of("abc"));
    EXPECT_EQ(finder.found(), 0);
}

}  // namespace

namespace {

// What earlier callers ended before they could remove their temporaries
// left goes with the next rewrite of the target: the caller's own files at
// the target's name and fresh-name suffixes that nobody holds in use. A
// temporary held by a live caller, a name of another pattern, a directory
// and another user's file stay.
TEST(Leftovers, TheNextRewriteRemovesOnlyDeadTemporariesOfItsTarget) {
    ScratchDir d;
    const fs::path target = d / "record";
    test_files::spit(target, "earlier\n");
    const char* dead[] = {"record.abcdefgh", "record.a1b2c3d4.e5f6g7h8", "record.AbC123"};
    const char* kept[] = {"record.tmp", "record.abcdefghi", "records.abcdefgh", "record.abc_defg",
                          "other.abcdefgh"};
    for (const char* name : dead) test_files::spit(d / name, "left\n");
    for (const char* name : kept) test_files::spit(d / name, "kept\n");
    test_files::spit(d / "record.live0000", "live\n");
    davo::Fd live(::open((d / "record.live0000").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(davo::take_in_use(live.get(), (d / "record.live0000").string()));
    fs::create_directory(d / "record.dir00000");
    const bool root = geteuid() == 0;
    if (root) {
        test_files::spit(d / "record.theirs00", "theirs\n");
        ASSERT_EQ(chown((d / "record.theirs00").c_str(), 4242, 4242), 0);
    }
    ASSERT_TRUE(davo::write_file(target.string(), "new\n", davo::InPlace::marked));
    EXPECT_EQ(test_files::slurp(target), "new\n");
    for (const char* name : dead) EXPECT_FALSE(fs::exists(d / name)) << name;
    for (const char* name : kept) EXPECT_TRUE(fs::exists(d / name)) << name;
    EXPECT_TRUE(fs::exists(d / "record.live0000"));
    EXPECT_TRUE(fs::is_directory(d / "record.dir00000"));
    if (root) {
        EXPECT_TRUE(fs::exists(d / "record.theirs00"));
    }
    // Once its holder lets go, it is a leftover like the others.
    live.close();
    davo::remove_leftovers(d.str(), "record.");
    EXPECT_FALSE(fs::exists(d / "record.live0000"));
    if (!root) GTEST_SKIP() << "another user's file needs root to give it away";
}

// A private temporary's leftovers go with the next one of the name; where
// a command fills them, only once they have not changed for a while, since
// the command may have put a new file at the name that its maker does not
// hold yet. One made anew is held until it goes.
TEST(Leftovers, PrivateTemporariesOfACommandGoOnceSettled) {
    ScratchDir tmp;
    Tmpdir tmpdir(tmp.str());
    test_files::spit(tmp / "resfile.fresh000", "fresh\n");
    auto by_command = davo::create_private_temp("resfile", {}, davo::Filler::command);
    ASSERT_TRUE(by_command);
    EXPECT_TRUE(fs::exists(tmp / "resfile.fresh000"));
    auto by_library = davo::create_private_temp("resfile");
    ASSERT_TRUE(by_library);
    EXPECT_FALSE(fs::exists(tmp / "resfile.fresh000"));
    EXPECT_TRUE(fs::exists(by_command->path()));
    davo::remove_leftovers(tmp.str(), "resfile.");
    EXPECT_TRUE(fs::exists(by_command->path()));
    EXPECT_TRUE(fs::exists(by_library->path()));
}

}  // namespace

