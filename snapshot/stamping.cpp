// Giving a suite its own snapshot: a copy of the common snapshot with the
// suite's stamp written over the system marker, sealed as <dir>/hbainfo.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "davororuriv.h"
#include "host/builtin_args.hpp"
#include "host/c_boundary.hpp"
#include "host/atomic_output.hpp"
#include "host/file_io.hpp"
#include "host/private_temp.hpp"
#include "host/text_finder.hpp"
#include "host/kit_command.hpp"
#include "host/root_lock.hpp"
#include "host/syscalls.hpp"
#include "sealed/codec.hpp"
#include "snapshot/snapshot.hpp"

namespace davo::snapshot {

std::string suite_stamp(std::string_view suite) {
    std::string stamp(suite.substr(0, kSystemMarker.size()));
    stamp.resize(kSystemMarker.size(), '_');
    return stamp;
}

namespace {

// The suite snapshot as it was before the copy command wrote over it, put
// back unless the copy took place: a copy cut short (a full disk) or one
// that never ran leaves the suite directory as it was. The copy writes into
// an empty file with the earlier snapshot's permissions, as it would have
// written into that snapshot itself. The snapshot is kept under a second
// name beside it; in a directory that takes no new name, as a private copy
// that is written back into it in place.
class EarlierSnapshot {
public:
    // nullopt when the earlier snapshot cannot be kept aside.
    static std::optional<EarlierSnapshot> keep(const std::string& sealed) {
        struct stat st {};
        if (sys::lstat(sealed.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::nullopt;
            return EarlierSnapshot(sealed, false);
        }
        EarlierSnapshot earlier(sealed, true);
        // Anything else (a directory) the copy cannot write over.
        if (!S_ISREG(st.st_mode)) return earlier;
        if (auto aside = link_aside(sealed))
            earlier.aside_.emplace(std::move(*aside));
        else if (auto kept = copy_to_private_temp(sealed, "suite-hbainfo"))
            earlier.kept_.emplace(std::move(*kept));
        else
            return std::nullopt;
        // Until it is replaced the snapshot is still at its name, and only
        // the second name goes.
        if (!write_file(sealed, "")) return std::nullopt;
        earlier.replaced_ = true;
        return earlier;
    }

    EarlierSnapshot(EarlierSnapshot&& o) noexcept
        : sealed_(o.sealed_),
          existed_(o.existed_),
          replaced_(o.replaced_),
          copied_(std::exchange(o.copied_, true)),
          aside_(std::move(o.aside_)),
          kept_(std::move(o.kept_)) {}
    EarlierSnapshot& operator=(EarlierSnapshot&&) = delete;
    ~EarlierSnapshot() {
        if (copied_) return;
        if (aside_ && replaced_) {
            // Where it cannot be put back it stays under its second name.
            sys::rename(aside_->path().c_str(), sealed_->c_str());
            aside_->release();
        } else if (kept_ && replaced_) {
            std::string made = kept_->path();
            kept_->release();
            // Nothing thrown may leave a destructor; the copy then stays
            // as the copy command left it, as after a crash.
            try {
                install_file(made, *sealed_);
            } catch (...) {
                sys::remove(made.c_str());
            }
        } else if (!existed_) {
            // Whatever the copy left where there was nothing.
            sys::remove(sealed_->c_str());
        }
    }

    // The copy took place: the earlier snapshot goes.
    void copied() noexcept {
        copied_ = true;
        aside_.reset();
        kept_.reset();
    }

private:
    EarlierSnapshot(const std::string& sealed, bool existed) : sealed_(&sealed), existed_(existed) {}

    const std::string* sealed_;
    bool existed_;
    bool replaced_ = false;
    bool copied_ = false;
    std::optional<RemoveOnExit> aside_;
    std::optional<RemoveOnExit> kept_;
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

void stamp_suite(std::string_view dir) {
    // The suite is the last component of the directory; the directory above
    // it and the suite together give back the argument's own paths.
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string_view::npos) return;
    const std::string_view suite = dir.substr(slash + 1);
    auto paths = snapshot_paths(dir.substr(0, slash), suite);
    if (!paths) return;

    // A link or a FIFO planted at the sealed path goes first, so that the
    // copy command neither writes through it nor waits on it; a common
    // snapshot that is no regular file (cp would wait on a FIFO for ever)
    // ends the builtin as a failed copy does. Once copied, the common
    // snapshot there is an unstamped copy, which the check would take for
    // this suite's snapshot with no stamp to tell a changed driver by: it
    // goes on every way out until the stamped snapshot is sealed over it.
    // Everything that allocates comes before the copy, so that nothing can
    // fail between the copy and its guard.
    const KitCommand copy_common("cp \"$TET_SUITE_ROOT\"/common/hbainfo .");
    const char* suite_root = std::getenv("TET_SUITE_ROOT");
    const std::string common = std::string(suite_root ? suite_root : "") + "/common/hbainfo";
    std::string unstamped_path = paths->sealed;
    // The suite snapshot and its plain copy have fixed names, and the
    // unstamped copy must not be seen by a check: the root above the suite
    // directory is held until the stamped snapshot is sealed.
    auto lock = RootLock::acquire(dir.substr(0, slash));
    if (!lock) return;
    remove_planted_entry(paths->sealed);
    if (!is_regular_file(common)) return;
    auto earlier = EarlierSnapshot::keep(paths->sealed);
    if (!earlier || !copy_common.run()) return;
    earlier->copied();
    RemoveOnExit unstamped(std::move(unstamped_path));

    TextFinder marker(kSystemMarker);
    auto copy = unseal_to_plain_copy(paths->sealed, paths->plain,
                                     [&marker](std::span<const unsigned char> piece) {
                                         marker.feed(piece);
                                     });
    if (!copy) return;
    if (!stamp_in_place(copy->path(), marker.found(), suite)) return;
    if (encryptit(copy->path().c_str(), paths->sealed.c_str()) == 0) unstamped.release();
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
