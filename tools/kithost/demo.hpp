// The main job of a host, on the example kit: every suite taken through the
// host's order of calls, the report sealed at the end, and then a change of
// the configuration that the check reports.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace kithost {

// Copies the kit to `root` (which must not exist or be empty), or to a fresh
// directory below the temporary directory, and runs the demo there; the
// root stays for a look at its files. 0 when every step gave the result the
// demo expects of it, else 1.
int demo(const std::optional<std::string>& root, std::ostream& out);

}  // namespace kithost
