// kithost notes: get_journ_stat.
#include <fstream>
#include <iostream>

#include "commands/command.hpp"
#include "host_calls.hpp"
#include "journal_reader.hpp"
#include "kit_paths.hpp"
#include "scoped.hpp"

namespace kithost {

namespace {

// The call fails without a word; what it found missing, as far as kithost
// can tell from outside.
std::string why_no_notes(const std::string& root, const std::string& suite) {
    const std::string journal = journal_path(root, suite);
    std::error_code ec;
    if (auto denied = cannot_read(root, journal)) return *denied;
    if (!fs::is_regular_file(journal, ec)) return "there is no journal " + journal + " (run the suite first)";
    const std::string first = suite == "mtest" ? "MAN_HOT_01" : "TAPE_PASS_THRU_04";
    const auto copy = JournalCopy::make(root, journal);
    if (!copy) return reader_failure(root, journal);
    std::ifstream in(copy->path(), std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (line.find(first) != std::string::npos) return "get_journ_stat could not examine " + journal;
    return journal + " holds no line that names " + first + ", the first test the notes look for";
}

}  // namespace

void add_notes(CLI::App& app, CommandRun& run) {
    struct Options {
        std::string root, suite;
    };
    auto o = options_for<Options>();
    auto* cmd = app.add_subcommand("notes", "General notes from a journal (get_journ_stat)");
    add_root(cmd, o->root);
    add_suite(cmd, o->suite, {"mtest", "tape"}, "suite: mtest (the hot-plug note) or tape (unsupported operations)");
    cmd->footer(
        "Reads ROOT/SUITE/results/0001e/journal through unc_read (ROOT/common/bin is\n"
        "put first on PATH) and prints each note as \"note: TEXT\". Exit status 0 when the\n"
        "journal was examined, with or without notes; 1 when it could not be, with a\n"
        "line that says why.");
    cmd->callback([o, &run] {
        const std::string root = absolute_path(o->root);
        const std::string journal = journal_path(root, o->suite);
        require_library_paths({journal});
        // The tape suite's notes are printed by make_gennote as they come.
        auto r = notes(root, o->suite);
        if (r.result == 0 && o->suite == "mtest" && !r.record.empty()) std::cout << "note: " << r.record << "\n";
        if (r.result != 0) throw Failure(r.result, "no notes: " + why_no_notes(root, o->suite));
        run.status = r.result;
    });
}

}  // namespace kithost
