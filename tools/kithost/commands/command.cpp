#include "commands/command.hpp"

#include "host_calls.hpp"
#include "picklist/record_fields.hpp"

namespace kithost {

CLI::Option* add_root(CLI::App* cmd, std::string& root) {
    return cmd->add_option("ROOT", root, "the suite root (TET_SUITE_ROOT of the call)")
        ->required()
        ->check(CLI::ExistingDirectory);
}

CLI::Option* add_suite(CLI::App* cmd, std::string& suite, const std::vector<std::string>& names,
                       const std::string& help) {
    return cmd->add_option("SUITE", suite, help)->required()->check(CLI::IsMember(names));
}

CLI::Option* add_suite(CLI::App* cmd, std::string& suite) {
    return add_suite(cmd, suite, kSuiteNames, "suite: cdrom, fdd, hd, tape, pdiext, precert or mtest");
}

CLI::Validator pick_type() {
    return CLI::Validator(
        [](std::string& s) {
            return s.size() == 1 && davo::picklist::has_own_title(s[0])
                       ? std::string()
                       : "a type code is 1, 2 or a capital letter A to T";
        },
        "CHAR");
}

}  // namespace kithost
