// General notes from the journals of the manual suite (the hot-plug test) and
// the tape suite (three operations a tape drive may not support).
#include <array>
#include <cstring>
#include <string_view>

#include "davororuriv.h"
#include "host/bounded_path.hpp"
#include "host/c_boundary.hpp"
#include "host/file_io.hpp"
#include "host/kit_command.hpp"
#include "host/private_temp.hpp"
#include "host/root_lock.hpp"
#include "journal/journal.hpp"

namespace davo::journal {
namespace {

constexpr std::string_view kHotPlugTest = "MAN_HOT_01";
constexpr std::string_view kHotPlugNote = "This host bus adapter supports hot insertion/removal.";
// The hot-plug note needs this many passed results in a row after the test's line.
constexpr int kHotPlugResults = 8;

struct TapeCheck {
    std::string_view test;
    std::string_view note;
};

// Examined in this order, each from where the previous one stopped.
constexpr std::array<TapeCheck, 3> kTapeChecks{{
    {"TAPE_PASS_THRU_04", "This device does not support the background erase operation."},
    {"TAPE_SFB_01", "This device does not support skipping file marks backwards."},
    {"TAPE_SBB_01", "This device does not support skipping blocks backwards."},
}};

constexpr bool fits_note(std::string_view text) { return text.size() < DAVO_NOTE_TEXT_SIZE; }
static_assert(fits_note(kHotPlugNote));
static_assert(fits_note(kTapeChecks[0].note) && fits_note(kTapeChecks[1].note) &&
              fits_note(kTapeChecks[2].note));

bool holds(std::string_view line, std::string_view what) {
    return line.find(what) != std::string_view::npos;
}

// The line tcc writes for the result of one test purpose.
bool is_result(std::string_view line) { return line.starts_with("220"); }

// Writes only the text and its NUL: the rest of the record is the host's.
void write_note(gennote& note, std::string_view text) {
    std::memcpy(note.text, text.data(), text.size());
    note.text[text.size()] = '\0';
}

// The next line as the kit's C string reader sees it: a NUL byte ends it.
std::optional<std::string_view> next_line(LineReader& in) {
    auto line = in.next();
    if (line) line = up_to_nul(*line);
    return line;
}

bool skip_past(LineReader& in, std::string_view test) {
    while (auto line = next_line(in))
        if (holds(*line, test)) return true;
    return false;
}

std::optional<std::string_view> next_result(LineReader& in) {
    while (auto line = next_line(in))
        if (is_result(*line)) return line;
    return std::nullopt;
}

void hot_plug_note(LineReader& in, gennote& note) {
    auto line = next_line(in);
    if (!line || holds(*line, "UNSUPPORTED")) return;
    int examined = 0;
    int passed = 0;
    // The line after the test's line may itself be the first result.
    for (; line; line = next_line(in)) {
        if (!is_result(*line)) continue;
        if (holds(*line, "PASS")) ++passed;
        if (++examined == kHotPlugResults) break;
    }
    if (passed == kHotPlugResults) write_note(note, kHotPlugNote);
}

Outcome tape_notes(LineReader& in, gennote& note, NoteSink sink) {
    for (std::size_t i = 0; i < kTapeChecks.size(); ++i) {
        // The first check's test line is the one the search for the first
        // test name stopped at.
        if (i > 0 && !skip_past(in, kTapeChecks[i].test)) break;
        auto result = next_result(in);
        if (!result) break;
        if (!holds(*result, "UNSUPPORTED")) continue;
        write_note(note, kTapeChecks[i].note);
        if (sink(&note) != 0) return Outcome::note_refused;
    }
    return Outcome::examined;
}

constexpr std::string_view first_test(Suite suite) {
    return suite == Suite::manual ? kHotPlugTest : kTapeChecks[0].test;
}

}  // namespace

Outcome examine_copy(int fd, Suite suite, gennote& note, NoteSink sink) {
    std::array<char, kLineBuffer> buffer;
    LineReader in(fd, buffer);
    if (!skip_past(in, first_test(suite)))
        return in.failed() ? Outcome::read_failed : Outcome::no_first_name;
    note.text[0] = '\0';
    Outcome outcome = Outcome::examined;
    if (suite == Suite::manual)
        hot_plug_note(in, note);
    else
        outcome = tape_notes(in, note, sink);
    return in.failed() ? Outcome::read_failed : outcome;
}

}  // namespace davo::journal

namespace {

struct SuiteJournal {
    int number;
    std::string_view dir;
    davo::journal::Suite suite;
};

constexpr SuiteJournal kSuiteJournals[] = {
    {4, "mtest", davo::journal::Suite::manual},
    {7, "tape", davo::journal::Suite::tape},
};

const SuiteJournal* suite_journal(int number) {
    for (const auto& s : kSuiteJournals)
        if (s.number == number) return &s;
    return nullptr;
}

}  // namespace

extern "C" DAVO_API int get_journ_stat(const char* root, gennote* note, int suite_number) {
    return davo::guarded(1, [&] {
        // Only the manual and tape suites have journals that give notes.
        const SuiteJournal* suite = suite_journal(suite_number);
        if (root == nullptr || note == nullptr || suite == nullptr) return 1;
        auto journal = davo::bounded_path({root, "/", suite->dir, "/results/0001e/journal"});
        auto copy = davo::bounded_path({root, "/", suite->dir, "/results/0001e/_tmp"});
        // The reader would wait on a FIFO for ever: only a regular file is
        // handed to it.
        if (!journal || !copy || !davo::is_regular_file(*journal)) return 1;

        // The copy's name is fixed below the root, so the root is held from
        // the removal of a link planted there (which the reader would write
        // through) until the copy is open and its name gone: no other front
        // end's reader writes over it or removes it meanwhile, and the host's
        // make_gennote is never called with the lock held. The copy's guard
        // is made before the reader runs, so that nothing can fail between
        // the copy's making and its guard; it lets go where the copy stays
        // (the reader failed, or the copy cannot be opened). A root that
        // stays locked fails the call as a reader that cannot run does.
        const auto reader = davo::KitCommand("unc_read").arg(*journal).arg(*copy);
        davo::Fd fd;
        {
            auto lock = davo::RootLock::acquire(root);
            if (!lock) return 1;
            davo::remove_planted_entry(*copy);
            davo::RemoveOnExit removal(std::move(*copy));
            if (!reader.run()) {
                removal.release();
                return 1;
            }
            fd = davo::open_for_reading(removal.path());
            if (!fd) {
                removal.release();
                return 1;
            }
        }
        auto outcome = davo::journal::examine_copy(fd.get(), suite->suite, *note, make_gennote);
        return outcome == davo::journal::Outcome::examined ? 0 : 1;
    });
}
