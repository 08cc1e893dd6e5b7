// kithost journal: what a suite's TET run really was.
#include <iostream>

#include "commands/command.hpp"
#include "journal_report.hpp"
#include "scoped.hpp"

namespace kithost {

void add_journal(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root, suite;
        bool json = false;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("journal", "What a suite's TET run really was: the journal the check reads");
    add_root(cmd, o->root);
    add_suite(cmd, o->suite);
    cmd->add_flag("--json", o->json, "one JSON document (keys: kithost(1))");
    cmd->footer(
        "Reads ROOT/SUITE/results/0001e/journal through ROOT/common/bin/unc_read, as\n"
        "the check does, and shows its scenario, start and end, whether the harness\n"
        "finished the run or it was cut short, aborted or is still in progress, whether\n"
        "every test case of the scenario (ROOT/SUITE/tet_scen, or the file tcc -s named)\n"
        "was run and gave a result, each test case with its result, the totals, and\n"
        "the later results directories that the check does not read. Exit status 0 for\n"
        "a finished \"all\" run of the whole scenario; 1 when not; 3 when there is no\n"
        "journal; 4 when the kit cannot be read.");
    cmd->callback([o, &run] { run.status = show_journal(absolute_path(o->root), o->suite, o->json, std::cout); });
}

}  // namespace kithost
