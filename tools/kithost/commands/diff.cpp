// kithost diff: why a check failed, from the two snapshots.
#include <iostream>

#include "commands/command.hpp"
#include "scoped.hpp"
#include "snapshot_diff.hpp"

namespace kithost {

void add_diff(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root, suite;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("diff", "Explain a failed check: suite snapshot against common snapshot");
    add_root(cmd, o->root);
    add_suite(cmd, o->suite);
    cmd->footer(
        "Shows the first differing line of ROOT/SUITE/hbainfo and ROOT/common/hbainfo,\n"
        "whether it lies in the configuration report or in the driver lines, and what\n"
        "the check makes of it. Exit status 0 when they are equal, 1 when they differ.");
    cmd->callback([o, &run] { run.status = explain_difference(absolute_path(o->root), o->suite, std::cout); });
}

}  // namespace kithost
