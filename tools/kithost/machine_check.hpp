// Whether the machine still matches the kit's common snapshot: the machine
// captured now, by the kit's own sysconf and cksum through the library, into
// a private copy of the kit's common/ folder, and compared with
// ROOT/common/hbainfo as the check compares a suite's snapshot with it. No
// file of the kit changes.
#pragma once

#include <iosfwd>
#include <string>

namespace kithost {

// 0 the machine matches; 1 it differs (the first difference of the report
// and of the driver lines shown), or it could not be captured; kCannotRead
// when the common snapshot is missing or cannot be read.
int check_machine(const std::string& root, std::ostream& out);

}  // namespace kithost
