/*
 * Stands in for the host's callbacks and keeps their arguments in one static record, which lasts
 * from test to test until reset() is called.
 */
#include "fake_host.hpp"

#include <vector>

namespace fake_host {

Record& record() {
    static Record r;
    return r;
}

void reset() { record() = Record{}; }

}  // namespace fake_host

extern "C" int warnmes(Widget parent, int number, const char* text) {
    std::string rendered;
    if (number == 0) {
        rendered = text ? text : "";
    } else {
        // Leaves 256 bytes for the message itself on top of the length of the inserted text.
        std::vector<char> buf(256 + (text ? std::char_traits<char>::length(text) : 0));
        GetMessage(buf.data(), number, text);
        rendered = buf.data();
    }
    fake_host::record().warnings.push_back(
        {parent, number, text ? text : "", text == nullptr, rendered});
    return 0;
}

extern "C" int env_set_var(const char* name, const char* value) {
    auto& r = fake_host::record();
    r.variables[name] = value;
    r.variable_sets.emplace_back(name, value);
    return 0;
}

extern "C" int make_gennote(gennote* note) {
    auto& r = fake_host::record();
    // Taken before the note is added, so the first call is number 0.
    std::size_t n = r.notes.size();
    r.notes.emplace_back(note->text);
    return r.note_answer ? r.note_answer(n) : 0;
}
