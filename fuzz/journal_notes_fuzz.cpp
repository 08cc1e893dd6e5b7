// The journal notes' reading of a journal copy of arbitrary bytes, for the
// manual and the tape suite: the note's text is always one of the suite's
// texts or empty, terminated within its 61 bytes, and untouched when the
// first test name is missing; the tape notes come in table order, and only
// the last one handed over can have been refused. The last input byte's bits
// are the host's answers.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_files.hpp"
#include "host/file_io.hpp"
#include "journal/journal.hpp"

namespace {

using davo::journal::Outcome;
using davo::journal::Suite;

const std::string_view kHotPlug = "This host bus adapter supports hot insertion/removal.";
const std::string_view kTapeNotes[] = {
    "This device does not support the background erase operation.",
    "This device does not support skipping file marks backwards.",
    "This device does not support skipping blocks backwards.",
};

struct Sink {
    unsigned answers = 0;
    std::vector<std::string> taken;
    bool refused = false;
};
Sink sink;

int take(gennote* note) {
    const char* end = static_cast<const char*>(std::memchr(note->text, '\0', sizeof note->text));
    if (!end) std::abort();
    sink.taken.emplace_back(note->text, static_cast<std::size_t>(end - note->text));
    sink.refused = (sink.answers >> (sink.taken.size() - 1)) & 1;
    return sink.refused ? 1 : 0;
}

void require(bool holds) {
    if (!holds) std::abort();
}

void examine(const std::string& path, Suite suite, unsigned answers) {
    davo::Fd fd = davo::open_for_reading(path);
    require(static_cast<bool>(fd));
    gennote note;
    std::memset(&note, '#', sizeof note);
    std::memcpy(note.text, "left by the caller", 19);
    gennote before = note;
    sink = Sink{answers, {}, false};

    const Outcome outcome = davo::journal::examine_copy(fd.get(), suite, note, take);
    require(outcome != Outcome::read_failed);
    if (outcome == Outcome::no_first_name) {
        require(std::memcmp(&note, &before, sizeof note) == 0);
        require(sink.taken.empty());
        return;
    }
    const char* end = static_cast<const char*>(std::memchr(note.text, '\0', sizeof note.text));
    require(end != nullptr);
    const std::string_view text(note.text, static_cast<std::size_t>(end - note.text));

    if (suite == Suite::manual) {
        require(outcome == Outcome::examined);
        require(sink.taken.empty());
        require(text.empty() || text == kHotPlug);
        return;
    }
    require(sink.taken.size() <= 3);
    std::size_t next = 0;
    for (const auto& t : sink.taken) {
        std::size_t i = next;
        while (i < 3 && kTapeNotes[i] != t) ++i;
        require(i < 3);
        next = i + 1;
    }
    require((outcome == Outcome::note_refused) == sink.refused);
    require(text ==
            (sink.taken.empty() ? std::string_view() : std::string_view(sink.taken.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string copy = fuzz_files::path("_tmp");
    fuzz_files::write(copy, data, size);
    const unsigned answers = size > 0 ? data[size - 1] : 0;
    examine(copy, Suite::manual, answers);
    examine(copy, Suite::tape, answers);
    return 0;
}
