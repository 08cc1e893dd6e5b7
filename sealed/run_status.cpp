// The run status record of a suite: "P", "F", "N/T" or nothing, sealed as
// <root>/<suite>/<suite>_stat.
#include <cstring>
#include <string_view>

#include "davororuriv.h"
#include "host/bounded_path.hpp"
#include "host/builtin_args.hpp"
#include "host/c_boundary.hpp"
#include "host/root_lock.hpp"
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

std::optional<StatusPaths> status_paths(std::string_view root, std::string_view suite) {
    auto record = davo::bounded_path({root, "/", suite, "/", suite, "_stat"});
    auto plain = davo::bounded_path({root, "/", suite, "/", suite, "_tmp"});
    if (!record || !plain) return std::nullopt;
    return StatusPaths{std::move(*record), std::move(*plain)};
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
        if (!lock || !davo::write_file(paths->plain, status_text(argv[3]))) return 1;
        // A failed seal leaves the plain record in place, beside the old one.
        if (davo::encryptit(paths->plain.c_str(), paths->record.c_str()) != 0) return 1;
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
