// kithost doctor: what would make a later call fail or answer "cannot tell".
#include <iostream>

#include "commands/command.hpp"
#include "doctor.hpp"
#include "scoped.hpp"

namespace kithost {

void add_doctor(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("doctor", "Before the tests: what would make a later call fail or not tell");
    add_root(cmd, o->root);
    cmd->footer(
        "Names, each with its remedy: a driver object that the front end cannot read, no\n"
        "runnable sysconf, unc_read or cksum, a suite root near the library's 127-byte\n"
        "paths, a TMPDIR that takes no data, a folder of the kit that takes no new name,\n"
        "and the pick-list's font missing from the X server (when a display is given).\n"
        "Nothing in the kit is changed. Exit status 0 when there is none, 1 when there\n"
        "is one, 4 when the kit cannot be read.");
    cmd->callback([o, &run] { run.status = examine_kit(absolute_path(o->root), std::cout); });
}

}  // namespace kithost
