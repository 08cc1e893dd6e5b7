// kithost: a host application for the davororuriv library. Every host call
// of the library is a subcommand whose exit status is the call's result;
// the maintainers' tools and the demo come beside them.
#include <CLI/CLI.hpp>
#include <sys/random.h>

#include <cstdlib>

#include <iostream>
#include <optional>
#include <string>

#include "catalogue_lint.hpp"
#include "demo.hpp"
#include "gui.hpp"
#include "host_calls.hpp"
#include "host_services.hpp"
#include "journal_summary.hpp"
#include "kit_status.hpp"
#include "picklist/record_fields.hpp"
#include "scoped.hpp"
#include "sealed_tools.hpp"
#include "snapshot_diff.hpp"

namespace {

using namespace kithost;

const char* const kSuiteHelp = "suite: cdrom, fdd, hd, tape, pdiext, precert or mtest";

struct Args {
    std::string root, suite, file, second, variable = kStatusVariable, code, arg, type;
    std::optional<std::string> report, lists, demo_root, lint_type;
    int number = 0, mode = 2;
    bool force = false;
    bool json = false;
};

// The codes with a pick-list of their own; the list of any other is empty.
CLI::Validator pick_type() {
    return CLI::Validator(
        [](std::string& s) {
            return s.size() == 1 && davo::picklist::has_own_title(s[0])
                       ? std::string()
                       : "a type code is 1, 2 or a capital letter A to T";
        },
        "CHAR");
}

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

CLI::Option* add_root(CLI::App* cmd, Args& a) {
    return cmd->add_option("ROOT", a.root, "the suite root (TET_SUITE_ROOT of the call)")
        ->required()
        ->check(CLI::ExistingDirectory);
}

CLI::Option* add_suite(CLI::App* cmd, Args& a, const std::vector<std::string>& names = kSuiteNames,
                       const char* help = kSuiteHelp) {
    return cmd->add_option("SUITE", a.suite, help)->required()->check(CLI::IsMember(names));
}

// For a command line that stops where a subcommand is required: the word
// given there, if any, and the subcommands that would do. nullopt when the
// parse went past every such place.
std::optional<std::string> missing_subcommand(CLI::App& app) {
    CLI::App* at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    if (at->get_require_subcommand_min() == 0) return std::nullopt;
    std::string path = at->get_name();
    for (const CLI::App* up = at->get_parent(); up; up = up->get_parent()) path = up->get_name() + " " + path;
    std::string names;
    for (const CLI::App* sub : at->get_subcommands([](CLI::App*) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    const auto rest = app.remaining(true);
    std::string said = path + " needs a subcommand";
    if (!rest.empty() && rest.front().starts_with("-"))
        said = rest.front() + " is not an option of " + path + ", which needs a subcommand";
    else if (!rest.empty())
        said = "\"" + rest.front() + "\" is not a subcommand of " + path;
    return said + "; the subcommands are: " + names;
}

int run(int argc, char** argv) {
    // Before the command line is read: the X toolkit takes its own options.
    std::optional<XConnection> x;
    if (opens_a_window(argc, argv)) x.emplace(argc, argv);
    XConnection* const display = x ? &*x : nullptr;
    Args a;
    int status = 0;
    CLI::App app{
        "kithost: the host of the certification kit's library. Each host call is a\n"
        "subcommand whose exit status is the call's result; messages go to standard\n"
        "error as the user would read them. Start with: kithost demo"};
    app.name("kithost");
    app.require_subcommand(1);
    app.set_version_flag("--version", "kithost 1.0.0");
    app.footer("Bad arguments: a one-line error and exit status 2.");

    auto* cap = app.add_subcommand("capture", "Capture the common configuration snapshot (b_sysfileinfo)");
    add_root(cap, a);
    cap->add_option("--variable", a.variable, "the status variable that receives a failure code")
        ->capture_default_str();
    cap->footer(
        "Runs $TET_SUITE_ROOT/common/bin/sysconf, adds the marker line and one cksum line per\n"
        "host bus adapter driver and seals ROOT/common/hbainfo. Exit status 0, or 1 with the\n"
        "status variable set (printed as NAME=VALUE): 1 sysconf failed, 2 its report cannot\n"
        "be read, 4 a driver cannot be named by a path, 5 the snapshot cannot be sealed.");
    cap->callback([&] { status = capture(absolute_path(a.root), a.variable); });

    auto* stp = app.add_subcommand("stamp", "Give a suite its own stamped snapshot (b_testfileinfo)");
    add_root(stp, a);
    add_suite(stp, a);
    stp->footer(
        "Run in ROOT/SUITE: copies the common snapshot there, writes the suite's stamp over\n"
        "the SYSTEM_ marker and seals it as ROOT/SUITE/hbainfo. Exit status always 0.");
    stp->callback([&] { status = stamp(absolute_path(a.root), a.suite); });

    auto* chk = app.add_subcommand("check", "Check whether a suite's results may be taken over (sysfilechk)");
    add_root(chk, a);
    add_suite(chk, a);
    chk->footer(
        "Prints the journal path that the call hands back. Exit status: 0 take over;\n"
        "3 no journal; 4 the journal reader failed; 5 its copy cannot be opened; 6 not run\n"
        "with the scenario \"all\"; 7 the suite has no snapshot; 8 its copy cannot be opened;\n"
        "9 the common snapshot cannot be unsealed; 10 its copy cannot be opened;\n"
        "11 a changed driver or configuration was reported. See also: kithost diff.");
    chk->callback([&] {
        auto r = check(absolute_path(a.root), a.suite);
        if (!r.journal.empty()) std::cout << "journal: " << r.journal << std::endl;
        status = r.result;
    });

    auto* nts = app.add_subcommand("notes", "General notes from a journal (get_journ_stat)");
    add_root(nts, a);
    add_suite(nts, a, {"mtest", "tape"}, "suite: mtest (the hot-plug note) or tape (unsupported operations)");
    nts->footer(
        "Reads ROOT/SUITE/results/0001e/journal through unc_read (ROOT/common/bin is put\n"
        "first on PATH) and prints each note as \"note: TEXT\". Exit status 0 when the journal\n"
        "was examined, with or without notes; 1 when it could not be.");
    nts->callback([&] {
        // The tape suite's notes are printed by make_gennote as they come.
        auto r = notes(absolute_path(a.root), a.suite);
        if (r.result == 0 && a.suite == "mtest" && !r.record.empty()) std::cout << "note: " << r.record << "\n";
        status = r.result;
    });

    auto* jrn = app.add_subcommand("journal", "What a suite's TET run really was: the journal the check reads");
    add_root(jrn, a);
    add_suite(jrn, a);
    jrn->add_flag("--json", a.json, "one JSON document (keys: kithost(1))");
    jrn->footer(
        "Reads ROOT/SUITE/results/0001e/journal through ROOT/common/bin/unc_read, as the check\n"
        "does, and shows its scenario, start and end, whether the harness finished the run\n"
        "(its closing TCC End line) or it was cut short or aborted, whether only part of the\n"
        "scenario was run (tcc -y/-n/-l/-r/-m, or test cases of ROOT/SUITE/tet_scen never\n"
        "started), each test case with its result, the totals per result, and the later\n"
        "results directories that the check does not read. Exit status 0 for a finished\n"
        "\"all\" run of the whole scenario; 1 for a run cut short, aborted, partial, not\n"
        "\"all\", or unreadable; 3 when there is no journal.");
    jrn->callback([&] { status = show_journal(absolute_path(a.root), a.suite, a.json, std::cout); });

    auto* st = app.add_subcommand("status", "Where the whole kit stands; or a suite's run status record");
    st->require_subcommand(0, 1);
    st->add_option("ROOT", a.root, "the suite root (write a root named set or get as ./set or ./get)")
        ->check(CLI::ExistingDirectory);
    st->add_flag("--json", a.json, "one JSON document (keys: kithost(1))");
    st->add_option("--report", a.report, "the report file whose seal is shown (default: AREVFILE)");
    st->footer(
        "kithost status ROOT: one row per suite with its snapshot (stamped for the suite?),\n"
        "its journal, its run status record (getrunstat), whether its results may be taken\n"
        "over, and what the check (sysfilechk) answers now with its messages; last the\n"
        "common snapshot's age and whether the report is sealed ($AREVFILE.arv). Nothing in\n"
        "the kit is changed. Exit status 0 when every suite's results may be taken over\n"
        "(the check answers 0, the journal is a finished \"all\" run and the suite was not\n"
        "run again into results/0002e or later), else 1.\n"
        "kithost status set|get: a suite's run status record. A suite root literally named\n"
        "set or get is written ./set or ./get.");
    st->callback([&] {
        if (!st->get_subcommands().empty()) return;
        if (a.root.empty()) throw Failure(kUsage, "status: give ROOT, or set or get (kithost status --help)");
        status = show_kit_status(absolute_path(a.root), a.report, a.json, std::cout);
    });
    auto* st_set = st->add_subcommand("set", "Record a run status (b_setrunstat)");
    add_root(st_set, a);
    add_suite(st_set, a);
    st_set->add_option("CODE", a.code, "P, F or N/T, or the code 1 (P), 0 (F), 2 or 9 (N/T)")
        ->required()
        ->transform(run_status_word());
    st_set->footer(
        "Seals ROOT/SUITE/SUITE_stat. Exit status 0, 1 when it cannot be written, 2 for any\n"
        "other CODE.");
    st_set->callback([&] { status = set_status(absolute_path(a.root), a.suite, a.code); });
    auto* st_get = st->add_subcommand("get", "Print a recorded run status (getrunstat)");
    add_root(st_get, a);
    add_suite(st_get, a);
    st_get->footer("Prints P, F, N/T or an empty line. Exit status 0, or 1 when there is no record.");
    st_get->callback([&] {
        auto r = get_status(absolute_path(a.root), a.suite);
        if (r.result == 0) std::cout << r.status << std::endl;
        status = r.result;
    });

    auto* rep = app.add_subcommand("report", "Seal or unseal the report file that AREVFILE names");
    rep->require_subcommand(1);
    auto* rep_seal = rep->add_subcommand("seal", "Seal the report and remove the suites' snapshots (setfileinfo)");
    add_root(rep_seal, a);
    rep_seal->add_option("--report", a.report, "the report file (sets AREVFILE for the call)");
    rep_seal->footer("Writes $AREVFILE.arv. Exit status 0, or 1 after message 9999.");
    rep_seal->callback([&] {
        status = seal_report(absolute_path(a.root), a.report);
        if (status == 0) std::cout << "sealed report: " << report_name(a.report) << ".arv" << std::endl;
    });
    auto* rep_unseal = rep->add_subcommand("unseal", "Unseal $AREVFILE.tmp into $AREVFILE.inf (newfileinfo)");
    rep_unseal->add_option("--report", a.report, "the report file (sets AREVFILE for the call)");
    rep_unseal->footer(
        "$AREVFILE.tmp is a sealed report that the kit puts beside the report file, for one a\n"
        "copy of $AREVFILE.arv. Exit status 0, or 1 when it cannot be read or unsealed.");
    rep_unseal->callback([&] {
        status = unseal_report(a.report);
        if (status == 0) std::cout << "unsealed report: " << report_name(a.report) << ".inf" << std::endl;
    });

    auto* msg = app.add_subcommand("message", "Print the text of a message number (GetMessage)");
    msg->add_option("NUMBER", a.number, "2, 12, 13 or 9995 to 9999; any other number gives the fallback text")
        ->required();
    msg->add_option("ARG", a.arg, "the path or suite name that the text names");
    msg->footer("Prints the text that the host shows for that number. Exit status 0.");
    msg->callback([&] { std::cout << message_text(a.number, a.arg.c_str()) << std::endl; });

    auto* pck = app.add_subcommand("pick", "Open the pick-list on a catalogue (getfileinfo)");
    pck->add_option("CATALOGUE", a.file, "the catalogue file")->required()->check(CLI::ExistingFile);
    pck->add_option("TYPE", a.type, "type code: 1 company, 2 LAN card, A to T a coded list")
        ->required()
        ->check(pick_type());
    pck->add_option("--mode", a.mode,
                    "choice mode: 1 F2 into the field; 2 the text shown, F2 into ver; other F2 "
                    "(a company list gives its name unless 1)")
        ->capture_default_str();
    pck->footer(
        "Needs X (DISPLAY); takes the X toolkit's options (-display, -geometry, -xrm, -fn, ...)\n"
        "anywhere. A small window with a text field; the pick-list opens over it. When the\n"
        "dialog closes, prints \"value: ...\" (and \"ver: ...\"). Exit status 0, or 1 when the\n"
        "catalogue cannot be opened.");
    pck->callback([&] { status = pick(display, a.file, a.type[0], a.mode, std::cout); });

    auto* frm = app.add_subcommand("forms", "The kit's form fields, each with its pick-list");
    frm->add_option("--lists", a.lists, "folder with company.lst, lancard.lst and codes.lst (default: the kit's)")
        ->check(CLI::ExistingDirectory);
    frm->footer(
        "Needs X (DISPLAY); takes the X toolkit's options (-display, -geometry, -xrm, -fn, ...)\n"
        "anywhere. Prints \"FIELD: VALUE\" whenever a pick-list closes. Quit ends it; so does\n"
        "closing the window, which first cancels a pick-list that is open.");
    frm->callback([&] { status = forms(display, a.lists, std::cout); });

    auto* sl = app.add_subcommand("seal", "Seal any file in the kit's sealed format");
    sl->add_option("PLAIN", a.file, "the plain file")->required()->check(CLI::ExistingFile);
    sl->add_option("SEALED", a.second, "the sealed file to write")->required();
    sl->footer(
        "Through the library's own codec, file to file: the sealed file is made beside SEALED\n"
        "and renamed over it once complete, so a failure leaves an earlier SEALED as it was.\n"
        "Exit status 0, or 1.");
    sl->callback([&] { status = seal_file(a.file, a.second, std::cout); });

    auto* usl = app.add_subcommand("unseal", "Unseal a file of the kit's sealed format");
    usl->add_option("SEALED", a.file, "the sealed file")->required()->check(CLI::ExistingFile);
    usl->add_option("PLAIN", a.second, "the plain file to write, or - for standard output")->required();
    usl->add_flag("--force", a.force, "unseal even a file whose signature does not hold (not a sealed file)");
    usl->footer(
        "Through the library's own codec, file to file: the plain file is made beside PLAIN and\n"
        "renamed over it once complete; for - it is copied to standard output from a plain copy\n"
        "in the temporary directory. A SEALED whose header is cut short or whose signature is\n"
        "altered is refused with a one-line reason unless --force is given. Exit status 0, or 1.");
    usl->callback([&] { status = unseal_file(a.file, a.second, a.force, std::cout); });

    auto* ins = app.add_subcommand("inspect", "Describe a sealed file without showing its content");
    ins->add_option("SEALED", a.file, "the sealed file")->required()->check(CLI::ExistingFile);
    ins->footer(
        "Prints its size, the trailer length (its first byte), whether the signature is\n"
        "intact and the plain length. Exit status 0 for a well-formed sealed file, else 1.");
    ins->callback([&] { status = inspect_file(a.file, std::cout); });

    auto* dif = app.add_subcommand("diff", "Explain a failed check: suite snapshot against common snapshot");
    add_root(dif, a);
    add_suite(dif, a);
    dif->footer(
        "Shows the first differing line of ROOT/SUITE/hbainfo and ROOT/common/hbainfo, whether\n"
        "it lies in the configuration report or in the driver lines, and what the check makes\n"
        "of it. Exit status 0 when they are equal, 1 when they differ.");
    dif->callback([&] { status = explain_difference(absolute_path(a.root), a.suite, std::cout); });

    auto* lnt = app.add_subcommand("lint", "List the catalogue lines the pick-list would take badly");
    lnt->add_option("CATALOGUE", a.file, "the catalogue file")->required()->check(CLI::ExistingFile);
    lnt->add_option("--type", a.lint_type, "check the records of this type code only (default: guessed layout)")
        ->check(pick_type());
    lnt->footer(
        "One line per record with missing, empty or overlong fields: FILE:LINE: problems.\n"
        "Exit status 0 when there are none, 1 when there are.");
    lnt->callback([&] {
        std::optional<char> type;
        if (a.lint_type) type = (*a.lint_type)[0];
        status = lint_file(a.file, type, std::cout);
    });

    auto* dmo = app.add_subcommand("demo", "Run the host's whole job on a copy of the example kit");
    dmo->add_option("ROOT", a.demo_root, "a new or empty folder for the suite root (default: a fresh one in /tmp)");
    dmo->footer(
        "For every suite: capture, stamp, its journal appears, check, notes, run status; then\n"
        "the report is sealed, a driver object rebuilt and the configuration changed, and the\n"
        "check shown reporting each. Where mount namespaces are permitted, the kit's commands\n"
        "see a stand-in /etc/conf/pack.d with an object for each adapter the report names.\n"
        "Exit status 0 when every call gave the expected result.");
    dmo->callback([&] { status = demo(a.demo_root, std::cout); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::string what = e.what();
        if (auto missing = missing_subcommand(app); missing && dynamic_cast<const CLI::RequiredError*>(&e))
            what = *missing;
        std::replace(what.begin(), what.end(), '\n', ' ');
        std::cerr << "kithost: " << what << std::endl;
        return kUsage;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The codec draws its keys from rand() and never seeds it; a host that
    // does not seed gets the same key for its first seal in every run.
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) std::srand(seed);
    try {
        return run(argc, argv);
    } catch (const Failure& e) {
        std::cerr << "kithost: " << e.what() << std::endl;
        return e.status;
    } catch (const std::exception& e) {
        std::cerr << "kithost: " << e.what() << std::endl;
        return 1;
    }
}
