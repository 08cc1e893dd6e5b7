// Capturing the common snapshot <root>/common/hbainfo: the kit's
// configuration report, the marker line and a checksum line per driver,
// sealed.
#include <fcntl.h>

#include "davororuriv.h"
#include "host/bounded_path.hpp"
#include "host/builtin_args.hpp"
#include "host/c_boundary.hpp"
#include "host/file_io.hpp"
#include "host/kit_command.hpp"
#include "host/line_reader.hpp"
#include "host/root_lock.hpp"
#include "host/syscalls.hpp"
#include "sealed/codec.hpp"
#include "snapshot/snapshot.hpp"

namespace davo::snapshot {

std::optional<SnapshotPaths> snapshot_paths(std::string_view root, std::string_view dir) {
    auto sealed = bounded_path({root, "/", dir, "/hbainfo"});
    auto plain = bounded_path({root, "/", dir, "/hbainfo.tmp"});
    if (!sealed || !plain) return std::nullopt;
    return SnapshotPaths{std::move(*sealed), std::move(*plain)};
}

namespace {

// The values of the status variable, one per step that can fail.
constexpr char kReporterFailed = '1';
constexpr char kReportUnreadable = '2';
constexpr char kScanFailed = '3';
constexpr char kDriverLinesFailed = '4';
constexpr char kSealFailed = '5';

bool append_marker_line(const std::string& plain) {
    // Never through a link that has taken the report's place.
    Fd fd(sys::open(plain.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW));
    if (!fd) return false;
    const std::string line = std::string(kSystemMarker) + "\n";
    bool written = write_all(fd.get(), bytes_of(line));
    return fd.close() && written;
}

// Runs the capture; on failure `failed` holds the status value of the step
// that failed (also when it failed by an exception).
bool capture(std::string_view root, char& failed) {
    // Every path is composed before the reporter runs, so that a root too
    // long for them leaves everything as it was.
    failed = kReportUnreadable;
    auto paths = snapshot_paths(root, kCommonDir);
    if (!paths) return false;

    // The reporter writes the plain file by its name: a link planted there
    // goes first, so that it is not written through. From then until the
    // seal no other caller on this root may write or remove that file.
    failed = kReporterFailed;
    const KitCommand reporter("\"$TET_SUITE_ROOT\"/common/bin/sysconf");
    auto lock = RootLock::acquire(root);
    if (!lock) return false;
    remove_planted_entry(paths->plain);
    if (!reporter.run()) return false;

    // The report is scanned as it is read, never held whole: a read that
    // fails part way is a report that cannot be read.
    failed = kReportUnreadable;
    Fd report = open_for_reading(paths->plain);
    if (!report) return false;
    auto names = scan_report(report.get());
    if (!names) return false;
    report.close();

    // Leaving drivers out would hide their changes from the check: a
    // report that names more than the list holds is a failed scan.
    failed = kScanFailed;
    if (names->size() > kMaxDrivers) return false;

    // A driver that cannot be named by a path is a failure rather than a
    // driver left out, which would hide its changes from the check.
    failed = kDriverLinesFailed;
    auto objects = driver_objects(std::move(*names));
    if (!objects) return false;

    failed = kReportUnreadable;
    if (!append_marker_line(paths->plain)) return false;

    failed = kDriverLinesFailed;
    if (!add_driver_info(paths->plain, *objects)) return false;

    failed = kSealFailed;
    if (encryptit(paths->plain.c_str(), paths->sealed.c_str()) != 0) return false;
    remove_file(paths->plain);
    return true;
}

}  // namespace
}  // namespace davo::snapshot

extern "C" DAVO_API int b_sysfileinfo(int, char** argv) {
    return davo::guarded(1, [&] {
        if (!davo::has_args(argv, 2)) return 1;
        char failed = '1';
        int done = davo::guarded(0, [&] { return davo::snapshot::capture(argv[1], failed) ? 1 : 0; });
        if (done) return 0;
        const char value[2] = {failed, '\0'};
        env_set_var(argv[2], value);
        return 1;
    });
}
