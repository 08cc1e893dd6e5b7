// kithost pick: getfileinfo in a small window.
#include <iostream>

#include "commands/command.hpp"
#include "gui.hpp"

namespace kithost {

void add_pick(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string catalogue, type;
        int mode = 2;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("pick", "Open the pick-list on a catalogue (getfileinfo)");
    cmd->add_option("CATALOGUE", o->catalogue, "the catalogue file")->required()->check(CLI::ExistingFile);
    cmd->add_option("TYPE", o->type, "type code: 1 company, 2 LAN card, A to T a coded list")
        ->required()
        ->check(pick_type());
    cmd->add_option("--mode", o->mode,
                    "choice mode: 1 F2 into the field; 2 the text shown, F2 into ver; other F2 "
                    "(a company list gives its name unless 1)")
        ->capture_default_str();
    cmd->footer(
        "Needs X (DISPLAY); takes the X toolkit's options (-display, -geometry, -xrm,\n"
        "-fn, ...) anywhere. A small window with a text field; the pick-list opens over\n"
        "it. When the dialog closes, prints \"value: ...\" (and \"ver: ...\"). Exit status\n"
        "0, or 1 when the catalogue cannot be opened.");
    cmd->callback([o, &run] { run.status = pick(run.display, o->catalogue, o->type[0], o->mode, std::cout); });
}

}  // namespace kithost
