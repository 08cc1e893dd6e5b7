// kithost capture: b_sysfileinfo.
#include <iostream>

#include "capture_call.hpp"
#include "commands/command.hpp"
#include "host_calls.hpp"
#include "kit_paths.hpp"
#include "scoped.hpp"

namespace kithost {

void add_capture(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root, variable = kStatusVariable;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("capture", "Capture the common configuration snapshot (b_sysfileinfo)");
    add_root(cmd, o->root);
    cmd->add_option("--variable", o->variable, "the status variable that receives a failure code")
        ->capture_default_str();
    cmd->footer(
        "Runs $TET_SUITE_ROOT/common/bin/sysconf, adds the marker line and one cksum\n"
        "line per host bus adapter driver and seals ROOT/common/hbainfo. Exit status 0,\n"
        "or 1 with the status variable set (printed as NAME=VALUE): 1 sysconf failed\n"
        "or the root stayed locked, 2 its report cannot be read, 3 the report names\n"
        "more than 32,768 drivers, 4 cksum cannot be run for a driver, 5 the snapshot\n"
        "cannot be sealed.\n"
        "On a machine without /etc/conf/pack.d the snapshot holds no driver lines.");
    cmd->callback([o, &run] {
        const std::string root = absolute_path(o->root);
        require_library_paths(capture_paths(root));
        run.status = capture_and_explain(root, o->variable);
    });
}

}  // namespace kithost
