// kithost stamp: b_testfileinfo.
#include "commands/command.hpp"
#include "host_calls.hpp"
#include "kit_paths.hpp"
#include "scoped.hpp"

namespace kithost {

void add_stamp(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root, suite;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("stamp", "Give a suite its own stamped snapshot (b_testfileinfo)");
    add_root(cmd, o->root);
    add_suite(cmd, o->suite);
    cmd->footer(
        "Run in ROOT/SUITE: copies the common snapshot there, writes the suite's stamp\n"
        "over the SYSTEM_ marker and seals it as ROOT/SUITE/hbainfo. Exit status 0.");
    cmd->callback([o, &run] {
        const std::string root = absolute_path(o->root);
        require_library_paths(stamp_paths(root, o->suite));
        run.status = stamp(root, o->suite);
    });
}

}  // namespace kithost
