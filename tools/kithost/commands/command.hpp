// What every subcommand's file uses to declare its options and action:
// each adds itself to the program's command line with `add_NAME(app, run)`
// and sets `run.status` when its action has run.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace kithost {

class XConnection;

struct CommandRun {
    int status = 0;
    XConnection* display = nullptr;  // open when the command line opens a window
};

// Options outlive the parse in the action that reads them.
template <class Options>
std::shared_ptr<Options> options_for() {
    return std::make_shared<Options>();
}

// The suite root, an existing folder, made absolute for the call.
CLI::Option* add_root(CLI::App* cmd, std::string& root);
// One of the kit's suites (or of `names`).
CLI::Option* add_suite(CLI::App* cmd, std::string& suite);
CLI::Option* add_suite(CLI::App* cmd, std::string& suite, const std::vector<std::string>& names,
                       const std::string& help);

// The codes with a pick-list of their own; the list of any other is empty.
CLI::Validator pick_type();

}  // namespace kithost
