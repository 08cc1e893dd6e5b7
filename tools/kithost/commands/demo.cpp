// kithost demo: the host's whole job on a copy of the example kit.
#include <iostream>

#include "commands/command.hpp"
#include "demo.hpp"

namespace kithost {

void add_demo(CLI::App& app, CommandRun& run) {
    struct Options {
        std::optional<std::string> root;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("demo", "Run the host's whole job on a copy of the example kit");
    cmd->add_option("ROOT", o->root, "a new or empty folder for the suite root (default: a fresh one in /tmp)");
    cmd->footer(
        "For every suite: capture, stamp, its journal appears, check, notes, run status;\n"
        "then the report is sealed, a driver object rebuilt and the configuration\n"
        "changed, and the check shown reporting each. Where mount namespaces are\n"
        "permitted, the kit's commands see a stand-in /etc/conf/pack.d with an object\n"
        "for each adapter the report names. Exit status 0 when every call gave the\n"
        "expected result.");
    cmd->callback([o, &run] { run.status = demo(o->root, std::cout); });
}

}  // namespace kithost
