// kithost status: where the whole kit stands; status set and get:
// b_setrunstat and getrunstat.
#include <iostream>

#include "commands/command.hpp"
#include "host_calls.hpp"
#include "kit_paths.hpp"
#include "kit_status.hpp"
#include "machine_check.hpp"
#include "scoped.hpp"

namespace kithost {

namespace {

// The run status words: the codes of b_setrunstat and the letters that
// getrunstat gives back, which are turned into their codes.
CLI::Validator run_status_word() {
    return CLI::Validator(
        [](std::string& s) {
            if (s == "P") s = "1";
            if (s == "F") s = "0";
            if (s == "N/T") s = "2";
            if (s == "0" || s == "1" || s == "2" || s == "9") return std::string();
            return "\"" + s + "\" is not a run status: give P, F or N/T, or the code 1, 0, 2 or 9";
        },
        "P|F|N/T|1|0|2|9");
}

std::string why_no_record(const std::string& root, const std::string& suite) {
    const std::string record = status_paths(root, suite).front();
    if (auto denied = cannot_read(root, record)) return *denied;
    std::error_code ec;
    if (!fs::exists(record, ec)) return "no run status record " + record + " (kithost status set records one)";
    return record + " cannot be unsealed";
}

}  // namespace

void add_status(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root, suite, code;
        std::optional<std::string> report;
        bool json = false, porcelain = false, verbose = false, machine = false;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("status", "Where the whole kit stands; or a suite's run status record");
    cmd->require_subcommand(0, 1);
    cmd->add_option("ROOT", o->root, "the suite root (write a root named set or get as ./set or ./get)")
        ->check(CLI::ExistingDirectory);
    auto* json = cmd->add_flag("--json", o->json, "one JSON document (keys: kithost(1))");
    cmd->add_flag("--porcelain", o->porcelain, "one line per suite, tab-separated, for scripts")->excludes(json);
    cmd->add_flag("--verbose", o->verbose, "every reason, the check's own messages among them");
    cmd->add_option("--report", o->report, "the report file whose seal is shown (default: AREVFILE)");
    cmd->add_flag("--machine", o->machine,
                  "whether the machine still matches the common snapshot: captured now into a private copy")
        ->excludes(json);
    cmd->footer(
        "kithost status ROOT: one row per suite with its snapshot (stamped for the\n"
        "suite?), its journal, its run status record (getrunstat), whether its results\n"
        "may be taken over, and what the check (sysfilechk) answers now; then why not,\n"
        "each with its reason code; the common snapshot's age, the report's seal, and\n"
        "how many suites may be taken over; --verbose says every reason. Nothing in the\n"
        "kit is changed. Exit status 0 when every suite's results may be taken over, 1\n"
        "when not, 2 when a suite root's paths are too long for the library, 4 when\n"
        "the kit cannot be read.\n"
        "kithost status set|get: a suite's run status record. A suite root literally\n"
        "named set or get is written ./set or ./get.");
    cmd->callback([o, cmd, &run] {
        if (!cmd->get_subcommands().empty()) return;
        if (o->root.empty()) throw Failure(kUsage, "status: give ROOT, or set or get (kithost status --help)");
        if (o->machine) {
            run.status = check_machine(absolute_path(o->root), std::cout);
            return;
        }
        const StatusForm form = o->json ? StatusForm::json : o->porcelain ? StatusForm::porcelain : StatusForm::text;
        run.status = show_kit_status(absolute_path(o->root), o->report, form, o->verbose, std::cout);
    });

    auto* set = cmd->add_subcommand("set", "Record a run status (b_setrunstat)");
    add_root(set, o->root);
    add_suite(set, o->suite);
    set->add_option("CODE", o->code, "P, F or N/T, or the code 1 (P), 0 (F), 2 or 9 (N/T)")
        ->required()
        ->transform(run_status_word());
    set->footer(
        "Seals ROOT/SUITE/SUITE_stat. Exit status 0, 1 when it cannot be written, 2 for\n"
        "any other CODE.");
    set->callback([o, &run] {
        const std::string root = absolute_path(o->root);
        require_library_paths(status_paths(root, o->suite));
        run.status = set_status(root, o->suite, o->code);
        if (run.status != 0)
            throw Failure(run.status, "cannot record the run status in " + status_paths(root, o->suite).front());
    });

    auto* get = cmd->add_subcommand("get", "Print a recorded run status (getrunstat)");
    add_root(get, o->root);
    add_suite(get, o->suite);
    get->footer(
        "Prints P, F, N/T or an empty line. Exit status 0, or 1 when there is no record,\n"
        "with a line that says so.");
    get->callback([o, &run] {
        const std::string root = absolute_path(o->root);
        require_library_paths(status_paths(root, o->suite));
        auto r = get_status(root, o->suite);
        if (r.result != 0) throw Failure(r.result, why_no_record(root, o->suite));
        std::cout << r.status << std::endl;
        run.status = r.result;
    });
}

}  // namespace kithost
