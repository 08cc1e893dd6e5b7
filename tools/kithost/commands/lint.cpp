// kithost lint: catalogue lines the pick-list would take badly.
#include <iostream>

#include "catalogue_lint.hpp"
#include "commands/command.hpp"

namespace kithost {

void add_lint(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string catalogue;
        std::optional<std::string> type;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("lint", "List the catalogue lines the pick-list would take badly");
    cmd->add_option("CATALOGUE", o->catalogue, "the catalogue file")->required()->check(CLI::ExistingFile);
    cmd->add_option("--type", o->type, "check the records of this type code only (default: guessed layout)")
        ->check(pick_type());
    cmd->footer(
        "One line per record with missing, empty or overlong fields: FILE:LINE: problems.\n"
        "Exit status 0 when there are none, 1 when there are.");
    cmd->callback([o, &run] {
        std::optional<char> type;
        if (o->type) type = (*o->type)[0];
        run.status = lint_file(o->catalogue, type, std::cout);
    });
}

}  // namespace kithost
