#include "machine_check.hpp"

#include <ostream>

#include "capture_call.hpp"
#include "host_calls.hpp"
#include "kit_paths.hpp"
#include "scoped.hpp"
#include "sealed_tools.hpp"
#include "snapshot_diff.hpp"
#include "text_layout.hpp"

namespace kithost {

int check_machine(const std::string& root, std::ostream& out) {
    require_kit_root(root);
    const std::string common = root + "/common";
    const std::string snapshot = common + "/hbainfo";
    if (auto denied = cannot_read(root, snapshot)) throw Failure(kCannotRead, *denied);
    std::error_code ec;
    if (!fs::exists(snapshot, ec))
        throw Failure(kCannotRead, "no common snapshot " + snapshot + " to compare with (kithost capture ROOT makes it)");
    std::string recorded;
    try {
        recorded = unseal_to_string(snapshot);
    } catch (const Failure& f) {
        throw Failure(kCannotRead, f.what());
    }

    // The kit's sysconf may read what lies beside it in common/, so the
    // whole folder is copied; its short private path fits the library's.
    PrivateDir copy("kithost-machine");
    const fs::path copied = copy.path() / "common";
    fs::copy(common, copied, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) throw Failure(1, "cannot copy " + common + " for the capture: " + ec.message());
    fs::remove(copied / "hbainfo", ec);
    const std::string private_root = copy.path().string();
    require_library_paths(capture_paths(private_root));
    if (capture_and_explain(private_root, kStatusVariable) != 0)
        throw Failure(1, "cannot capture the machine now: the kit's sysconf or cksum failed in a copy of " + common);
    const std::string now = unseal_to_string((copied / "hbainfo").string());

    const int status = explain_texts("machine", "this machine now", now, snapshot, recorded, "", out);
    write_wrapped(out,
                  status == 0 ? "The machine still matches the common snapshot."
                              : "The machine no longer matches the common snapshot: every suite's check would "
                                "report the difference above; capture again (kithost capture ROOT), then stamp "
                                "and run the suites it concerns.",
                  0, output_width());
    return status;
}

}  // namespace kithost
