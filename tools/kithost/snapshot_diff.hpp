// Explains a failed configuration check: where a suite's snapshot and the
// common snapshot first differ, and what the check makes of it.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace kithost {

struct SnapshotDifference {
    bool equal;
    bool stamped;               // the suite's stamp was found (and turned back)
    std::size_t stamp_offset;   // where it stood; the text's end when not found
    std::size_t offset;         // first differing byte
    bool in_report;             // at or before the stamp offset, as the check decides
    std::size_t suite_line, common_line;  // 1-based lines holding the offset
    std::string suite_text_line, common_text_line;
    bool suite_ended, common_ended;       // the offset is past that text's end
};

// The marker that the capture leaves between the report and the driver
// lines, and that a stamping turns into the suite's stamp.
inline constexpr std::string_view kSystemMarker = "SYSTEM_";

// The suite's stamp: the name padded with "_" to 7 characters.
std::string suite_stamp(std::string_view suite);

// Compares as the check does: the first occurrence of the suite's stamp in
// its text is turned back into "SYSTEM_" first.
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
// first difference. 0 when they are equal, 1 when they differ.
int explain_difference(const std::string& root, const std::string& suite, std::ostream& out);

}  // namespace kithost
