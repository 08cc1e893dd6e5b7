// kithost report seal and unseal: setfileinfo and newfileinfo.
#include <iostream>

#include "commands/command.hpp"
#include "host_calls.hpp"
#include "kit_paths.hpp"
#include "scoped.hpp"
#include "sealed_tools.hpp"

namespace kithost {

namespace {

// A sealed report that is cut or was never sealed would unseal to garbage
// over a good .inf: refused unless forced.
void require_whole_seal(const std::string& sealed) {
    std::error_code ec;
    if (!fs::exists(sealed, ec)) return;
    if (auto why = seal_damage(sealed))
        throw Failure(1, sealed + " is not a sealed file: " + *why + "; --force unseals it anyway");
}

}  // namespace

void add_report(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root;
        std::optional<std::string> report;
        bool force = false;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("report", "Seal or unseal the report file that AREVFILE names");
    cmd->require_subcommand(1);

    auto* seal = cmd->add_subcommand("seal", "Seal the report and remove the suites' snapshots (setfileinfo)");
    add_root(seal, o->root);
    seal->add_option("--report", o->report, "the report file (sets AREVFILE for the call)");
    seal->footer("Writes $AREVFILE.arv. Exit status 0, or 1 after message 9999.");
    seal->callback([o, &run] {
        const std::string root = absolute_path(o->root);
        const std::string report = report_name(o->report);
        require_library_paths(seal_paths(root, report));
        run.status = seal_report(root, o->report);
        if (run.status == 0) {
            std::cout << "sealed report: " << report << ".arv" << std::endl;
            return;
        }
        std::error_code ec;
        if (!fs::exists(report, ec)) throw Failure(run.status, "there is no report file " + report);
        if (auto denied = cannot_read(fs::path(report).parent_path().string(), report))
            throw Failure(run.status, *denied);
        throw Failure(run.status, "setfileinfo could not seal " + report + " into " + report + ".arv");
    });

    auto* unseal = cmd->add_subcommand("unseal", "Unseal $AREVFILE.tmp into $AREVFILE.inf (newfileinfo)");
    unseal->add_option("--report", o->report, "the report file (sets AREVFILE for the call)");
    unseal->add_flag("--force", o->force, "unseal even a .tmp that is cut short or was never sealed");
    unseal->footer(
        "$AREVFILE.tmp is a sealed report that the kit puts beside the report file, for\n"
        "one a copy of $AREVFILE.arv. One that is cut short or whose signature does not\n"
        "hold is refused unless --force, and $AREVFILE.inf is left as it was. Exit\n"
        "status 0, or 1 when it cannot be read or unsealed.");
    unseal->callback([o, &run] {
        const std::string report = report_name(o->report);
        require_library_paths({report + ".tmp", report + ".inf"});
        if (!o->force) require_whole_seal(report + ".tmp");
        run.status = unseal_report(o->report);
        if (run.status == 0) std::cout << "unsealed report: " << report << ".inf" << std::endl;
    });
}

}  // namespace kithost
