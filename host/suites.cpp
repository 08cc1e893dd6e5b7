/*
 * Finds a suite's display name by exact match in a small constant table.
 */
#include "host/suites.hpp"

namespace davo {

std::string_view display_name(std::string_view suite) {
    struct Row {
        std::string_view suite, display;
    };
    static constexpr Row kRows[] = {
        {"cdrom", "CD-ROM"},           {"fdd", "Floppy Disk"},
        {"hd", "Hard Disk"},           {"mtest", "Manual"},
        {"pdiext", "PDI Extensions"},  {"precert", "Pre-Certification"},
        {"tape", "Tape"},
    };
    for (const auto& r : kRows)
        if (r.suite == suite) return r.display;
    // This view is the caller's own, valid only while the caller's characters live.
    return suite;
}

}  // namespace davo
