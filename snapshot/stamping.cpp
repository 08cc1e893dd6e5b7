// Giving a suite its own snapshot: a copy of the common snapshot with the
// suite's stamp written over the system marker, sealed as <dir>/hbainfo.
#include "davororuriv.h"
#include "host/builtin_args.hpp"
#include "host/c_boundary.hpp"
#include "host/file_io.hpp"
#include "host/kit_command.hpp"
#include "sealed/codec.hpp"
#include "snapshot/snapshot.hpp"

namespace davo::snapshot {

std::string suite_stamp(std::string_view suite) {
    std::string stamp(suite.substr(0, kSystemMarker.size()));
    stamp.resize(kSystemMarker.size(), '_');
    return stamp;
}

namespace {

void stamp_suite(std::string_view dir) {
    // The suite is the last component of the directory; the directory above
    // it and the suite together give back the argument's own paths.
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string_view::npos) return;
    const std::string_view suite = dir.substr(slash + 1);
    auto paths = snapshot_paths(dir.substr(0, slash), suite);
    if (!paths) return;

    if (!KitCommand("cp \"$TET_SUITE_ROOT\"/common/hbainfo .").run()) return;
    auto copy = unseal_to_plain_copy(paths->sealed, paths->plain);
    if (!copy) return;
    auto text = read_whole(copy->path());
    if (!text) return;
    if (std::size_t at = text->find(kSystemMarker); at != std::string::npos) {
        text->replace(at, kSystemMarker.size(), suite_stamp(suite));
        if (!write_file(copy->path(), *text)) return;
    }
    // The unstamped copy goes first: a seal that fails must leave no
    // snapshot rather than one that passes for this suite's.
    remove_file(paths->sealed);
    encryptit(copy->path().c_str(), paths->sealed.c_str());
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
