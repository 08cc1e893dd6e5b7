// kithost diff: why a check failed, from the two snapshots.
#include <iostream>

#include "commands/command.hpp"
#include "scoped.hpp"
#include "snapshot_diff.hpp"
#include "text_layout.hpp"

namespace kithost {

void add_diff(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root, suite;
        bool json = false;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("diff", "Explain a failed check: suite snapshot against common snapshot");
    add_root(cmd, o->root);
    add_suite(cmd, o->suite);
    cmd->add_flag("--json", o->json, "one JSON document (keys: kithost(1))");
    cmd->footer(
        "Shows where ROOT/SUITE/hbainfo and ROOT/common/hbainfo first differ, whether\n"
        "that lies in the configuration report or in the driver lines, the first\n"
        "differing line of each of the two, and what the check makes of it. Exit status\n"
        "0 when they are equal, 1 when they differ, 4 when a snapshot is missing or\n"
        "cannot be read.");
    cmd->callback([o, &run] {
        run.status = explain_difference(absolute_path(o->root), o->suite, std::cout, o->json, output_width());
    });
}

}  // namespace kithost
