// Where a whole kit stands: for every suite its snapshot, its journal, its
// run status record and what the configuration check would answer now, and
// the common snapshot's age and the report's seal. Nothing in the kit is
// changed: the library's calls are only made when the scratch files they
// would write and remove do not already exist.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace kithost {

// kithost status ROOT: a table, or one JSON document. `report` is the
// report file, else AREVFILE. 0 when every suite's results may be taken
// over (the check answers 0, the journal is a finished "all" run and no
// later run of the suite left results that the check does not read), else 1.
int show_kit_status(const std::string& root, const std::optional<std::string>& report, bool json,
                    std::ostream& out);

}  // namespace kithost
