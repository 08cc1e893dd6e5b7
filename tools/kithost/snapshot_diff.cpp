#include "snapshot_diff.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>

#include "davororuriv.h"
#include "scoped.hpp"
#include "sealed_tools.hpp"

namespace kithost {

namespace {

constexpr std::string_view kMarker = "SYSTEM_";

std::size_t line_number(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// The line that holds byte `offset` (a newline belongs to the line it ends).
std::string line_at(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return "";
    std::size_t nl = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t end = text.find('\n', offset);
    return std::string(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

// A line as it can be shown on a terminal: control bytes as \xNN.
std::string printable(std::string_view line) {
    std::string out;
    for (unsigned char c : line) {
        if (c < 0x20 || c == 0x7F) {
            std::array<char, 5> hex;
            std::snprintf(hex.data(), hex.size(), "\\x%02X", c);
            out += hex.data();
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string suite_stamp(std::string_view suite) {
    std::string stamp(suite.substr(0, kMarker.size()));
    stamp.resize(kMarker.size(), '_');
    return stamp;
}

bool reports_configuration(std::string_view suite) {
    return suite == "cdrom" || suite == "tape" || suite == "hd" || suite == "pdiext";
}

SnapshotDifference compare_snapshots(std::string suite_text, std::string_view common_text,
                                     std::string_view suite) {
    SnapshotDifference d{};
    std::size_t at = suite_text.find(suite_stamp(suite));
    d.stamped = at != std::string::npos;
    d.stamp_offset = d.stamped ? at : suite_text.size();
    if (d.stamped) suite_text.replace(at, kMarker.size(), kMarker);

    auto [s, c] = std::mismatch(suite_text.begin(), suite_text.end(), common_text.begin(), common_text.end());
    d.offset = static_cast<std::size_t>(s - suite_text.begin());
    d.equal = s == suite_text.end() && c == common_text.end();
    if (d.equal) return d;
    d.in_report = d.offset <= d.stamp_offset;
    d.suite_line = line_number(suite_text, d.offset);
    d.common_line = line_number(common_text, d.offset);
    d.suite_ended = d.offset >= suite_text.size();
    d.common_ended = d.offset >= common_text.size();
    d.suite_text_line = line_at(suite_text, d.offset);
    d.common_text_line = line_at(common_text, d.offset);
    return d;
}

int explain_difference(const std::string& root, const std::string& suite, std::ostream& out) {
    const std::string suite_path = root + "/" + suite + "/hbainfo";
    const std::string common_path = root + "/common/hbainfo";
    auto unseal = [](const std::string& path, const char* made_by) {
        if (!fs::exists(path)) throw Failure(1, path + " does not exist (" + made_by + " makes it)");
        return unseal_to_string(path);
    };
    std::string suite_text = unseal(suite_path, "kithost stamp ROOT SUITE");
    std::string common_text = unseal(common_path, "kithost capture ROOT");
    SnapshotDifference d = compare_snapshots(suite_text, common_text, suite);
    const std::string stamp = suite_stamp(suite);
    // The check compares the driver lines whatever the first difference is:
    // those after the suite's stamp (else its first marker) with those after
    // the common snapshot's first marker; a text it cannot divide counts as
    // a changed driver.
    const std::size_t division = d.stamped ? d.stamp_offset : suite_text.find(kMarker);
    const bool divided = division != std::string::npos;
    const std::size_t marker = common_text.find(kMarker);
    const bool driver_changed =
        !d.equal && (!divided || marker == std::string_view::npos ||
                     std::string_view(suite_text).substr(division + kMarker.size()) !=
                         common_text.substr(marker + kMarker.size()));

    out << "suite snapshot:  " << suite_path << " (" << suite_text.size() << " bytes, ";
    if (d.stamped)
        out << "stamp " << stamp << " in line " << line_number(suite_text, d.stamp_offset) << ")\n";
    else
        out << "no stamp " << stamp
            << (divided ? ": divided at its first SYSTEM_)\n"
                        : " and no SYSTEM_: any difference counts as a changed driver)\n");
    out << "common snapshot: " << common_path << " (" << common_text.size() << " bytes)\n";
    if (d.equal) {
        out << "The snapshots are equal once the stamp is turned back into SYSTEM_: the check passes.\n";
        return 0;
    }
    out << "First difference at byte " << d.offset << ", line " << d.suite_line << " of the suite snapshot and line "
        << d.common_line << " of the common snapshot,\n"
        << (d.in_report ? "in the configuration report" : "in the driver lines") << " (the "
        << (d.stamped ? "marker" : "end of the suite snapshot") << " is at byte " << d.stamp_offset << "):\n";
    const std::size_t width = std::max<std::size_t>(suite.size(), 6);
    auto show = [&](std::string_view who, bool ended, const std::string& line) {
        out << "  " << who << std::string(width - who.size(), ' ') << " | "
            << (ended ? "(end of snapshot)" : printable(line)) << "\n";
    };
    show(suite, d.suite_ended, d.suite_text_line);
    show("common", d.common_ended, d.common_text_line);
    if (driver_changed && d.in_report)
        out << (divided ? "The driver lines after the marker differ as well.\n"
                        : "The check cannot tell the report from the driver lines here.\n");
    if (driver_changed)
        out << "The check reports a changed driver (message 9997, result 11) for every suite.\n";
    else if (reports_configuration(suite))
        out << "The check reports a changed configuration for " << suite << " (message 9998, result 11).\n";
    else
        out << "The check lets it pass for " << suite
            << " (result 0): only cdrom, tape, hd and pdiext report configuration changes.\n";
    return 1;
}

}  // namespace kithost
