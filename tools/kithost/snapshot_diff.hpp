// Explains a failed configuration check: where a suite's snapshot and the
// common snapshot first differ, as the check decides it, and the first
// difference of each part on its own: the configuration report and the
// driver lines.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace kithost {

// The first differing line of one part of the two texts. A text ended is
// shown as none.
struct LineDifference {
    std::size_t suite_line = 0, common_line = 0;  // 1-based, in the whole texts
    std::optional<std::string> suite_text, common_text;
};

struct SnapshotDifference {
    bool equal;
    bool stamped;               // the suite's stamp was found (and turned back)
    bool marked;                // no stamp, but the SYSTEM_ marker: judged by it
    std::size_t stamp_offset;   // where the stamp or marker stood; the text's end when neither
    std::size_t offset;         // first differing byte
    bool in_report;             // at or before the stamp offset
    // What the check reports, whatever differs first: a changed driver when
    // the driver lines differ or a text cannot be divided into report and
    // driver lines.
    bool driver_changed;
    // Each part's first difference, whatever differs first; none when equal.
    std::optional<LineDifference> report, drivers;
};

// The marker that the capture leaves between the report and the driver
// lines, and that a stamping turns into the suite's stamp.
inline constexpr std::string_view kSystemMarker = "SYSTEM_";

// The suite's stamp: the name padded with "_" to 7 characters.
std::string suite_stamp(std::string_view suite);

// Compares as the check does: the first occurrence of the suite's stamp in
// its text is turned back into "SYSTEM_" first; a text without the stamp
// is split at its first marker.
SnapshotDifference compare_snapshots(std::string suite_text, std::string_view common_text,
                                     std::string_view suite);

// Whether the driver lines differ, wherever the report before them differs:
// the text after the suite's stamp (else after its SYSTEM_ marker) and the
// text after the common snapshot's marker. None when either has neither.
std::optional<bool> driver_lines_differ(std::string_view suite_text, std::string_view common_text,
                                        std::string_view suite);

// True when the check reports a configuration difference for this suite.
bool reports_configuration(std::string_view suite);

// Unseals ROOT/SUITE/hbainfo and ROOT/common/hbainfo and explains their
// first differences, as text wrapped within `width` or as one JSON
// document. 0 when they are equal, 1 when they differ, kCannotRead when a
// snapshot is missing or cannot be read (with a line on standard error).
int explain_difference(const std::string& root, const std::string& suite, std::ostream& out, bool as_json,
                       std::size_t width);

// The same for two snapshot texts already unsealed (of ROOT/common/hbainfo
// and a copy of it), as text: 0 equal, 1 differ.
int explain_texts(const std::string& suite_label, const std::string& suite_path, const std::string& suite_text,
                  const std::string& common_path, const std::string& common_text, std::string_view suite,
                  std::ostream& out);

}  // namespace kithost
