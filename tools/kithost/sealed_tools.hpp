// Tools for any file in the kit's sealed format. Sealing and unsealing go
// through the library's exported calls (setfileinfo, newfileinfo), so they
// use exactly the codec the kit uses; inspect reads the header itself.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace kithost {

// Both stream, file to file, and write the output beside its target, renamed
// over it once complete: on any failure an earlier file at the target stays
// as it was, and no partial one appears. The target is replaced as the
// library replaces its own files (owner, group and mode kept; no trust in a
// planted file; a file the caller may not write refused; rewritten in place
// where its directory takes no new file). A SIGINT, SIGTERM, SIGHUP or
// SIGPIPE removes the private work directory before it ends the command.
//
// Seals PLAIN into SEALED. 0, or the library's 1 (after its message 9999).
// A pipe or a device is sealed as it is read, never held whole.
int seal_file(const std::string& plain, const std::string& sealed, std::ostream& out);
// Unseals SEALED into PLAIN, or to standard output when PLAIN is "-"
// (through a plain copy below the temporary directory). 0, or 1. Unless `force`, a SEALED
// whose signature does not hold is refused with Failure(1).
int unseal_file(const std::string& sealed, const std::string& plain, bool force, std::ostream& out);
// The plain content of a sealed file; Failure(1) when it cannot be unsealed.
std::string unseal_to_string(const std::string& sealed);

// Why a file cannot be a whole sealed file (its header cut short, its
// signature altered, a trailer longer than what follows the header); none
// when its layout holds. Failure(1) when it cannot be read.
std::optional<std::string> seal_damage(const std::string& sealed);

// Describes the layout of a sealed file without showing its content.
// 0 when it is a well-formed sealed file with its signature intact, else 1.
int inspect_file(const std::string& sealed, std::ostream& out);

}  // namespace kithost
