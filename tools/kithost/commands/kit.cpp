// kithost kit: a fresh copy of the example kit.
#include <iostream>

#include "commands/command.hpp"
#include "kit.hpp"
#include "scoped.hpp"

namespace kithost {

void add_kit(CLI::App& app, CommandRun&) {
    struct Options {
        std::string dir;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("kit", "Write a fresh copy of the example kit");
    cmd->add_option("DIR", o->dir, "a new or empty folder for the suite root")->required();
    cmd->footer(
        "Writes the example kit that kithost carries (the kit's commands, catalogues,\n"
        "scenario files and the sample journals of two runs of every suite) into DIR,\n"
        "untouched: no snapshot, no results, no run status. Exit status 0.");
    cmd->callback([o] {
        const fs::path root = fresh_folder(o->dir, "kithost-kit");
        extract_kit(root);
        std::cout << "example kit: " << root.string() << std::endl;
    });
}

}  // namespace kithost
