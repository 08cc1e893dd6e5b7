// kithost seal: any file into the kit's sealed format.
#include <iostream>

#include "commands/command.hpp"
#include "sealed_tools.hpp"

namespace kithost {

void add_seal(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string plain, sealed;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("seal", "Seal any file in the kit's sealed format");
    cmd->add_option("PLAIN", o->plain, "the plain file")->required()->check(CLI::ExistingFile);
    cmd->add_option("SEALED", o->sealed, "the sealed file to write")->required();
    cmd->footer(
        "Through the library's own codec, file to file: the sealed file is made beside\n"
        "SEALED and renamed over it once complete, so a failure leaves an earlier SEALED\n"
        "as it was. Exit status 0, or 1.");
    cmd->callback([o, &run] { run.status = seal_file(o->plain, o->sealed, std::cout); });
}

}  // namespace kithost
