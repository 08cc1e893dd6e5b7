// The run status record of a suite: "P", "F", "N/T" or nothing, sealed as
// <root>/<suite>/<suite>_stat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "davororuriv.h"
#include "host/atomic_output.hpp"
#include "host/bounded_path.hpp"
#include "host/builtin_args.hpp"
#include "host/c_boundary.hpp"
#include "host/file_io.hpp"
#include "host/private_temp.hpp"
#include "host/root_lock.hpp"
#include "host/syscalls.hpp"
#include "sealed/codec.hpp"

namespace {

std::string_view status_text(const char* code) {
    switch (code[0]) {
    case '0': return "F";
    case '1': return "P";
    case '2':
    case '9': return "N/T";
    default: return "";
    }
}

struct StatusPaths {
    std::string record, plain;
};

// The plain copy's name is the record's with "_tmp" for "_stat": shorter,
// so it fits wherever the record's does.
std::optional<StatusPaths> status_paths(std::string_view root, std::string_view suite) {
    constexpr std::string_view kRecord = "_stat";
    auto record = davo::bounded_path({root, "/", suite, "/", suite, kRecord});
    if (!record) return std::nullopt;
    std::string plain = record->substr(0, record->size() - kRecord.size()) + "_tmp";
    return StatusPaths{std::move(*record), std::move(plain)};
}

// The plain copy, open for reading and writing, and whether this call made
// it as a new file.
struct PlainCopy {
    davo::Fd fd;
    bool made = false;
};

// The plain copy is written once, sealed and removed, so it gets neither a
// flush nor a replace of its own: a crash leaves at worst a stale copy,
// which the next call writes over, never a torn record (that one is sealed
// through a durable replace). A file of the caller's own at the name is
// written over where it is, so that a directory that takes no new file
// still takes the record; anything else there (a link, a FIFO, another
// user's file) is removed first and the copy made new, so that nothing
// planted is followed or lends the copy its content.
PlainCopy write_plain_copy(const std::string& path, std::string_view text) {
    const auto create = [&] {
        return davo::Fd(davo::sys::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    };
    PlainCopy copy{create(), true};
    if (!copy.fd) {
        // Something is at the name, or the directory takes no new file.
        struct stat found {};
        if (davo::sys::lstat(path.c_str(), &found) != 0) return {};
        if (S_ISREG(found.st_mode) && found.st_uid == geteuid()) {
            copy = {davo::Fd(davo::sys::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK)), false};
            struct stat st {};
            // Cut only once it is known to be the file looked at.
            if (!copy.fd || davo::sys::fstat(copy.fd.get(), &st) != 0 || st.st_dev != found.st_dev ||
                st.st_ino != found.st_ino || davo::sys::ftruncate(copy.fd.get(), 0) != 0)
                return {};
        } else {
            davo::remove_file(path);
            copy.fd = create();
        }
    }
    if (!copy.fd || !davo::write_all(copy.fd.get(), davo::bytes_of(text))) return {};
    return copy;
}

}  // namespace

extern "C" DAVO_API int b_setrunstat(int, char** argv) {
    return davo::guarded(1, [&] {
        if (!davo::has_args(argv, 3)) return 1;
        auto paths = status_paths(argv[1], argv[2]);
        if (!paths) return 1;
        // The plain record has a fixed name: another caller on this root
        // must not write it between our write and our seal.
        auto lock = davo::RootLock::acquire(argv[1]);
        if (!lock) return 1;
        PlainCopy plain = write_plain_copy(paths->plain, status_text(argv[3]));
        if (!plain.fd) return 1;
        // A copy this call made is sealed where it stands and renamed over
        // the record: one new file and one flush for the whole call. A copy
        // that was there before may have rights of its own, which the
        // record must not take over; it is sealed into a new record file.
        const auto text = davo::bytes_of(status_text(argv[3]));
        if (plain.made) {
            davo::RemoveOnExit made(paths->plain);
            if (davo::seal_in_place(plain.fd.get()) == 0 &&
                davo::install_open_file(plain.fd.get(), made, paths->record, davo::InPlace::marked))
                return 0;
            // Renamed, but its directory not flushed: the record is new, and
            // the descriptor is the record's now.
            if (made.path().empty()) return 1;
            // A failed seal leaves the plain record in place, beside the old
            // one, as below; a copy that cannot be put back goes.
            if (davo::sys::ftruncate(plain.fd.get(), 0) == 0 && davo::write_at(plain.fd.get(), 0, text))
                made.release();
            return 1;
        }
        // A failed seal leaves the plain record in place, beside the old one.
        if (davo::sys::lseek(plain.fd.get(), 0, SEEK_SET) != 0 ||
            davo::seal_open_file(plain.fd.get(), paths->record.c_str()) != 0)
            return 1;
        plain.fd.close();
        davo::remove_file(paths->plain);
        return 0;
    });
}

extern "C" DAVO_API int getrunstat(const char* root, const char* suite, char* status) {
    return davo::guarded(1, [&] {
        if (root == nullptr || suite == nullptr || status == nullptr) return 1;
        auto paths = status_paths(root, suite);
        if (!paths) return 1;
        // The record is replaced whole by every write, so a private copy of
        // it needs no lock: it is one record or the other, never a mixture.
        // Only this call reads the copy, and it goes with the descriptor:
        // written once, read back, never flushed.
        davo::Fd copy = davo::open_scratch_file(
            [&](int fd) { return davo::decrypt_into(paths->record.c_str(), fd) == 0; });
        if (!copy) return 1;
        unsigned char bytes[3];
        long n = davo::read_at(copy.get(), 0, bytes);
        if (n < 0) return 1;
        std::memcpy(status, bytes, static_cast<std::size_t>(n));
        return 0;
    });
}
