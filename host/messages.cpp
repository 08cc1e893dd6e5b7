// The texts of the library's numbered messages.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "davororuriv.h"

namespace {

// Appends at the current end of the caller's buffer, which the caller sized.
class Text {
public:
    explicit Text(char* buffer) : end_(buffer) { *end_ = '\0'; }
    // The piece overwrites the previous terminator and a new one follows, so the buffer is a
    // complete string after each append.
    Text& operator<<(std::string_view piece) {
        std::memcpy(end_, piece.data(), piece.size());
        end_ += piece.size();
        *end_ = '\0';
        return *this;
    }

private:
    char* end_;
};

// A suite outside the table, such as precert or an empty name, gets the Pre-Certification text.
std::string_view suite_ending(std::string_view suite) {
    struct Ending {
        std::string_view suite, text;
    };
    static constexpr Ending kEndings[] = {
        {"cdrom", "CD-ROM test again!"},        {"tape", "Tape test again!"},
        {"hd", "Hard Disk test again!"},        {"fdd", "Floppy Disk test again!"},
        {"mtest", "Manual test again!"},        {"pdiext", "PDI Extensions test again!"},
    };
    for (const auto& e : kEndings)
        if (e.suite == suite) return e.text;
    return "Pre-Certification test again!";
}

}  // namespace

// Builds the message in place, so the buffer must hold the fixed text, all of text_arg and the
// terminator: number 2 with "a.cfg" gives "Error: File a.cfg not found!", 29 bytes in all. The
// result is 0 even for a null buffer.
extern "C" DAVO_API int GetMessage(char* buffer, int number, const char* text_arg) {
    if (buffer == nullptr) return 0;
    // A missing argument reads as an empty one.
    const std::string_view arg = text_arg ? text_arg : "";
    Text text(buffer);
    text << "Error: ";
    switch (number) {
    case 2: text << "File " << arg << " not found!"; break;
    case 12: text << "Can not allocate memory!"; break;
    case 13: text << "Access denied to" << arg << "!"; break;
    case 9995: text << "Can not open file " << arg; break;
    case 9996: text << "Can not decrypt the Results File!  --  " << arg; break;
    case 9997: text << "The Driver has changed." << "\nYou must run all tests again."; break;
    // Here the argument is a suite name, matched exactly, not a file path.
    case 9998:
        text << "Differences found in your configuration." << "\nYou must run the "
             << suite_ending(arg);
        break;
    case 9999: text << "Can not encrypt the Results File!"; break;
    // sprintf starts again at the front of the buffer and replaces the prefix, so number 7 gives
    // "Error number 7 received!".
    default: std::sprintf(buffer, "Error number %d received!", number); break;
    }
    return 0;
}
