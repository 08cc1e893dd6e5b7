// The main job of a host, on the example kit: every suite taken through the
// host's order of calls, the report sealed at the end, and then a changed
// driver and a changed configuration that the check reports. Where the
// machine permits a mount namespace, all of it runs with a stand-in
// /etc/conf/pack.d, so that the snapshots hold driver lines.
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
