// Kit commands run through /bin/sh. Only the fixed head of a command line is
// shell text; every path added to it reaches the command as exactly one word,
// whatever characters it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace davo {

// `word` quoted for the shell. A word that begins with '-' gets "./" in front
// so that a relative path cannot be read as an option.
std::string shell_word(std::string_view word);

class KitCommand {
public:
    // `head` is trusted shell text written in the library (it may expand
    // "$TET_SUITE_ROOT"); it is never built from outside input.
    explicit KitCommand(std::string_view head) : line_(head) {}

    KitCommand& arg(std::string_view word);
    KitCommand& append_output_to(std::string_view path);

    const std::string& line() const { return line_; }
    // True when the shell ran the command and it exited with status 0.
    bool run() const;
    // The shell's exit status (127 where it found no such command); nullopt
    // when it could not be started or was ended by a signal.
    std::optional<int> exit_status() const;

private:
    std::string line_;
};

}  // namespace davo
