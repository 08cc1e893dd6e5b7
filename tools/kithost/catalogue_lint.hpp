// Lists the catalogue lines that the pick-list would take with missing,
// empty or overlong fields, reading each line as the pick-list's reader
// does: 8191 bytes at most, a leading "*" for a comment, the last character
// dropped, fields between 0xB3 separators, the last one up to the CR.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picklist/record_fields.hpp"

namespace kithost {

using davo::picklist::Layout;

struct LintFinding {
    std::size_t line;  // 1-based line of the file
    std::vector<std::string> problems;
};

struct LintReport {
    Layout layout = Layout::coded;
    std::size_t records = 0;  // lines the pick-list would take
    std::vector<LintFinding> findings;
};

// The layout a catalogue's first record looks like, for a lint without a
// type: coded when a colon stands before the first separator, else company
// with four fields or more, else LAN card.
Layout guess_layout(std::string_view content);

// With a type, only the records of that type's list count (coded layout);
// without one, every record of the guessed layout does.
LintReport lint_catalogue(std::string_view content, std::optional<char> type);

// Prints one line per finding and a summary. 0 without findings, else 1.
int lint_file(const std::string& path, std::optional<char> type, std::ostream& out);

}  // namespace kithost
