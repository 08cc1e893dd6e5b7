// The two windows of kithost: `pick`, a small window with one text field
// that the pick-list fills, and `forms`, the kit's form fields each with a
// button that opens the pick-list on the kit's catalogues. While a window is
// up, warnmes shows its messages in Motif message dialogs.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace kithost {

// Opens the pick-list of `type` records of `catalogue` in choice mode
// `mode` and waits until it closes; then prints "value: ..." (and
// "ver: ..." when the call filled the buffer). The result of getfileinfo:
// 0, or 1 when it returned -1 (after its message was dismissed).
int pick(const std::string& catalogue, char type, int mode, std::ostream& out);

// Runs the forms window until Quit. Each time a pick-list closes it prints
// "<field>: <value>" as the field then shows it. `lists` is the directory of
// company.lst, lancard.lst and codes.lst; without it, the kit's own.
int forms(const std::optional<std::string>& lists, std::ostream& out);

}  // namespace kithost
