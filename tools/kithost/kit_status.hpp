// Where a whole kit stands: for every suite its snapshot, its journal, its
// run status record and what the configuration check would answer now, and
// the common snapshot's age and the report's seal. The kit is read once
// (kit_reading), judged (kit_rules), and printed here from that alone.
// Nothing in the kit is changed: the library's calls read private copies of
// the kit's files.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace kithost {

enum class StatusForm { text, json, porcelain };

// kithost status ROOT: a table, one JSON document, or one line per suite
// for scripts. `report` is the report file, else AREVFILE; `verbose` says
// every reason in the text form, the check's own messages among them. 0
// when every suite's results may be taken over (the check answers 0, the
// journal is a finished "all" run of the whole scenario, and nothing else
// stands in the way), 4 when the kit cannot be read, 2 when a path is too
// long for the library, else 1.
int show_kit_status(const std::string& root, const std::optional<std::string>& report, StatusForm form,
                    bool verbose, std::ostream& out);

}  // namespace kithost
