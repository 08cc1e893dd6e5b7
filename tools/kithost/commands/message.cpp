// kithost message: GetMessage.
#include <iostream>

#include "commands/command.hpp"
#include "host_services.hpp"

namespace kithost {

void add_message(CLI::App& app, CommandRun&) {
    struct Options {
        int number = 0;
        std::string arg;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("message", "Print the text of a message number (GetMessage)");
    cmd->add_option("NUMBER", o->number, "2, 12, 13 or 9995 to 9999; any other gives the fallback text")->required();
    cmd->add_option("ARG", o->arg, "the path or suite name that the text names");
    cmd->footer("Prints the text that the host shows for that number. Exit status 0.");
    cmd->callback([o] { std::cout << message_text(o->number, o->arg.c_str()) << std::endl; });
}

}  // namespace kithost
