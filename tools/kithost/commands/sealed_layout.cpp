// kithost inspect: a sealed file's layout (header, signature, trailer, plain length).
#include <iostream>

#include "commands/command.hpp"
#include "sealed_tools.hpp"

namespace kithost {

void add_inspect(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string sealed;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("inspect", "Describe a sealed file without showing its content");
    cmd->add_option("SEALED", o->sealed, "the sealed file")->required()->check(CLI::ExistingFile);
    cmd->footer(
        "Prints its size, the trailer length (its first byte), whether the signature is\n"
        "intact and the plain length. Exit status 0 for a well-formed sealed file, else\n"
        "1.");
    cmd->callback([o, &run] { run.status = inspect_file(o->sealed, std::cout); });
}

}  // namespace kithost
