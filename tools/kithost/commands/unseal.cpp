// kithost unseal: any file of the kit's sealed format.
#include <iostream>

#include "commands/command.hpp"
#include "sealed_tools.hpp"

namespace kithost {

void add_unseal(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string sealed, plain;
        bool force = false;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("unseal", "Unseal a file of the kit's sealed format");
    cmd->add_option("SEALED", o->sealed, "the sealed file")->required()->check(CLI::ExistingFile);
    cmd->add_option("PLAIN", o->plain, "the plain file to write, or - for standard output")->required();
    cmd->add_flag("--force", o->force, "unseal even a file that is cut short or whose signature does not hold");
    cmd->footer(
        "Through the library's own codec, file to file: the plain file is made beside\n"
        "PLAIN and renamed over it once complete; for - it is copied to standard output\n"
        "from a plain copy in the temporary directory. A SEALED whose header is cut\n"
        "short, whose signature is altered or whose trailer is missing is refused with a\n"
        "one-line reason unless --force is given. Exit status 0, or 1.");
    cmd->callback([o, &run] { run.status = unseal_file(o->sealed, o->plain, o->force, std::cout); });
}

}  // namespace kithost
