// kithost forms: the kit's form fields, each with its pick-list.
#include <iostream>

#include "commands/command.hpp"
#include "gui.hpp"

namespace kithost {

void add_forms(CLI::App& app, CommandRun& run) {
    struct Options {
        std::optional<std::string> lists;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("forms", "The kit's form fields, each with its pick-list");
    cmd->add_option("--lists", o->lists, "folder with company.lst, lancard.lst and codes.lst (default: the kit's)")
        ->check(CLI::ExistingDirectory);
    cmd->footer(
        "Needs X (DISPLAY); takes the X toolkit's options (-display, -geometry, -xrm,\n"
        "-fn, ...) anywhere. Prints \"FIELD: VALUE\" whenever a pick-list closes. Quit\n"
        "ends it; so does closing the window, which first cancels an open pick-list.");
    cmd->callback([o, &run] { run.status = forms(run.display, o->lists, std::cout); });
}

}  // namespace kithost
