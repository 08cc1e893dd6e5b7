// Giving a suite its own snapshot: a copy of the common snapshot with the
// suite's stamp written over the system marker, sealed as <dir>/hbainfo.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "davororuriv.h"
#include "host/atomic_output.hpp"
#include "host/builtin_args.hpp"
#include "host/c_boundary.hpp"
#include "host/file_io.hpp"
#include "host/fresh_name.hpp"
#include "host/kit_command.hpp"
#include "host/private_temp.hpp"
#include "host/root_lock.hpp"
#include "host/syscalls.hpp"
#include "host/text_finder.hpp"
#include "sealed/codec.hpp"
#include "snapshot/snapshot.hpp"

namespace davo::snapshot {

std::string suite_stamp(std::string_view suite) {
    std::string stamp(suite.substr(0, kSystemMarker.size()));
    stamp.resize(kSystemMarker.size(), '_');
    return stamp;
}

namespace {

// The names of the stamping's work below the suite directory (or the
// temporary directory): a private directory of this process's own, which
// only the snapshot stamped in it leaves, by one rename.
constexpr std::string_view kWorkStem = "hbainfo.stamping.";
constexpr const char* kCopied = "/hbainfo";
constexpr const char* kPlain = "/hbainfo.tmp";
constexpr const char* kStamped = "/stamped";
constexpr const char* kProbe = "/probe";

// A fresh directory of the stamping's work (mode 0700) in `parent`, removed
// with every file in it when the guard goes.
class WorkDir {
public:
    // Held in use while it lives, so that no other stamping takes it for
    // one abandoned; those that were go first.
    static std::optional<WorkDir> make(const std::string& parent) {
        remove_leftovers(parent, kWorkStem, remove_work);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string path = parent + "/" + std::string(kWorkStem) + "XXXXXX";
            if (::mkdtemp(path.data()) == nullptr) return std::nullopt;
            // One that cannot be held is used all the same: a sweep that
            // takes it fails this stamping, which then leaves nothing.
            Fd held(sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!held || take_in_use(held.get(), path)) return WorkDir(std::move(path), std::move(held));
            remove_work(path);
        }
        return std::nullopt;
    }
    WorkDir(WorkDir&& o) noexcept
        : path_(std::exchange(o.path_, std::string())), held_(std::move(o.held_)) {}
    WorkDir& operator=(WorkDir&&) = delete;
    ~WorkDir() {
        if (!path_.empty()) remove_work(path_);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const char* name) const { return path_ + name; }

    // Removes a work directory and the files in it, as a stamping ended by
    // a signal or a crash left it; what cannot be removed stays. Nothing is
    // allocated, so that it may run in a destructor.
    static void remove_work(const std::string& path) noexcept {
        if (const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir); dir) {
            while (const dirent* e = ::readdir(dir.get())) {
                const std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                // A directory a copy command made there, if it is empty.
                if (::unlinkat(::dirfd(dir.get()), e->d_name, 0) != 0 && errno == EISDIR)
                    ::unlinkat(::dirfd(dir.get()), e->d_name, AT_REMOVEDIR);
            }
        }
        ::rmdir(path.c_str());
    }

private:
    WorkDir(std::string path, Fd held) : path_(std::move(path)), held_(std::move(held)) {}
    std::string path_;
    Fd held_;
};

// Writes the suite's stamp over the plain copy's first marker, found at
// `marker` while it was unsealed, in place: the copy keeps its length and
// every other byte, and it is never in memory whole. A copy without the
// marker stays as it is.
bool stamp_in_place(const std::string& plain, long long marker, std::string_view suite) {
    Fd fd = open_for_update(plain);
    if (!fd) return false;
    if (marker != kNowhere && !write_at(fd.get(), marker, bytes_of(suite_stamp(suite))))
        return false;
    return fd.close();
}

// The common snapshot copied into `work` by the kit's copy command,
// unsealed, stamped and sealed again as work/stamped; false when a step
// fails.
bool stamp_in(const WorkDir& work, const std::string& copy_common, const std::string& common,
              std::string_view suite) {
    // The copy goes into the work directory by its last component, as into
    // the current directory; a copy cut short is never seen anywhere else,
    // and one of another length than the common snapshot (which the lock
    // keeps from being replaced meanwhile) is one cut short.
    struct stat original {}, copied {};
    if (sys::stat(common.c_str(), &original) != 0 || !KitCommand(copy_common).arg(work.path()).run() ||
        sys::lstat((work / kCopied).c_str(), &copied) != 0 || !S_ISREG(copied.st_mode) ||
        copied.st_size != original.st_size)
        return false;
    TextFinder marker(kSystemMarker);
    const std::string plain = work / kPlain;
    if (decryptit((work / kCopied).c_str(), plain.c_str(),
                  [&marker](std::span<const unsigned char> piece) { marker.feed(piece); }) != 0)
        return false;
    return stamp_in_place(plain, marker.found(), suite) &&
           encryptit(plain.c_str(), (work / kStamped).c_str()) == 0;
}

void stamp_suite(std::string_view dir) {
    // The suite is the last component of the directory; the directory above
    // it and the suite together give back the argument's own paths.
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string_view::npos) return;
    const std::string_view suite = dir.substr(slash + 1);
    auto paths = snapshot_paths(dir.substr(0, slash), suite);
    if (!paths) return;
    const std::string suite_dir = paths->sealed.substr(0, paths->sealed.rfind('/'));

    // A link or a FIFO planted at the sealed path goes first, so that the
    // snapshot's place is taken by a file of the stamping's own; a common
    // snapshot that is no regular file (cp would wait on a FIFO for ever)
    // ends the builtin as a failed copy does.
    const std::string copy_common = "cp \"$TET_SUITE_ROOT\"/common/hbainfo";
    const char* suite_root = std::getenv("TET_SUITE_ROOT");
    const std::string common = std::string(suite_root ? suite_root : "") + "/common/hbainfo";
    // One stamping of a suite at a time, and no check while the snapshot is
    // being replaced: the root above the suite directory is held.
    auto lock = RootLock::acquire(dir.substr(0, slash));
    if (!lock) return;
    remove_planted_entry(paths->sealed);
    if (!is_regular_file(common)) return;
    // What earlier stampings cut short left: their work (which goes as a
    // work directory is made), and the plain copy that the kit's own
    // stamping kept by a fixed name (a link planted there as well); none of
    // it is used.
    struct stat plain {};
    if (sys::lstat(paths->plain.c_str(), &plain) == 0 && !S_ISDIR(plain.st_mode))
        sys::remove(paths->plain.c_str());

    // Every step is done on private names, and the stamped snapshot takes
    // the suite's name whole at the end, so that a failure at any step, or
    // the host killed at any moment, leaves the earlier snapshot (or none)
    // there: never a copy that is unstamped or cut short, which the check
    // of a suite that reports no configuration changes would pass with a
    // changed driver.
    if (auto work = WorkDir::make(suite_dir)) {
        if (stamp_in(*work, copy_common, common, suite)) install_file(*work / kStamped, paths->sealed, InPlace::marked);
        return;
    }
    // A suite directory that takes no new name: the work is done in the
    // temporary directory, and the snapshot written into the suite's file
    // in place, where that file may be written.
    if (errno != EACCES && errno != EPERM) return;
    auto work = in_temp_dirs([&](const std::string& tmp, bool& elsewhere) -> std::optional<WorkDir> {
        auto made = WorkDir::make(tmp);
        elsewhere = !made;
        if (!made) return std::nullopt;
        if (stamp_in(*made, copy_common, common, suite)) return made;
        // A file of the work's own tells whether the directory took no data.
        const int error = errno;
        Fd probe(sys::open((*made / kProbe).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        elsewhere = !probe || refuses_data(error, probe.get());
        return std::nullopt;
    });
    if (work) install_file(*work / kStamped, paths->sealed, InPlace::marked);
}

}  // namespace
}  // namespace davo::snapshot

extern "C" DAVO_API int b_testfileinfo(int, char** argv) {
    // The builtin reports nothing: every way out is 0.
    return davo::guarded(0, [&] {
        if (davo::has_args(argv, 1)) davo::snapshot::stamp_suite(argv[1]);
        return 0;
    });
}
