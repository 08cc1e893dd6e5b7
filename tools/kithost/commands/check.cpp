// kithost check: sysfilechk.
#include <iostream>

#include "commands/command.hpp"
#include "host_calls.hpp"
#include "kit_paths.hpp"
#include "scoped.hpp"

namespace kithost {

void add_check(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root, suite;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("check", "Check whether a suite's results may be taken over (sysfilechk)");
    add_root(cmd, o->root);
    add_suite(cmd, o->suite);
    cmd->footer(
        "Prints the journal path that the call hands back. Exit status: 0 take over;\n"
        "3 no journal; 4 the journal reader failed; 5 its copy cannot be opened; 6 not\n"
        "run with the scenario \"all\"; 7 the suite has no snapshot; 8 its copy cannot be\n"
        "opened; 9 the common snapshot cannot be unsealed; 10 its copy cannot be opened;\n"
        "11 a changed driver or configuration was reported. See also: kithost diff.");
    cmd->callback([o, &run] {
        const std::string root = absolute_path(o->root);
        require_library_paths(check_paths(root, o->suite));
        auto r = check(root, o->suite);
        if (!r.journal.empty()) std::cout << "journal: " << r.journal << std::endl;
        run.status = r.result;
    });
}

}  // namespace kithost
