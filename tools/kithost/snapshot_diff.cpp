#include "snapshot_diff.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <ostream>

#include "json_stream.hpp"
#include "kit_paths.hpp"
#include "scoped.hpp"
#include "sealed_tools.hpp"
#include "text_layout.hpp"

namespace kithost {

namespace {

constexpr std::string_view kMarker = kSystemMarker;

std::size_t line_number(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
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

// The report is what stands before the marker line; the driver lines are
// what follows it.
struct Parts {
    std::string_view report, drivers;
    std::size_t drivers_first_line;
};

Parts parts_of(std::string_view text, std::size_t marker) {
    if (marker >= text.size()) return {text, {}, line_number(text, text.size()) + 1};
    const std::size_t nl = text.find('\n', marker);
    const std::size_t after = nl == std::string_view::npos ? text.size() : nl + 1;
    return {text.substr(0, marker), text.substr(after), line_number(text, after)};
}

std::optional<std::string_view> next_line(std::string_view& rest) {
    if (rest.empty()) return std::nullopt;
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    return line;
}

// The first line where two parts differ, a part that ends first included.
std::optional<LineDifference> first_line_difference(std::string_view a, std::size_t a_first, std::string_view b,
                                                    std::size_t b_first) {
    for (std::size_t i = 0;; ++i) {
        const auto la = next_line(a), lb = next_line(b);
        if (!la && !lb) return std::nullopt;
        if (la && lb && *la == *lb) continue;
        LineDifference d{a_first + i, b_first + i, std::nullopt, std::nullopt};
        if (la) d.suite_text = std::string(*la);
        if (lb) d.common_text = std::string(*lb);
        return d;
    }
}

std::size_t marker_in(std::string_view text) {
    const std::size_t at = text.find(kMarker);
    return at == std::string_view::npos ? text.size() : at;
}

// A snapshot as read for the comparison; `why` says what kept it from
// being read.
struct Snapshot {
    std::string path;
    bool present = false;
    std::optional<std::string> text;
    std::string why;
};

Snapshot read_snapshot(const std::string& root, const std::string& path, const char* made_by) {
    Snapshot s{path, false, std::nullopt, {}};
    if (auto denied = cannot_read(root, path)) {
        s.present = true;
        s.why = *denied;
        return s;
    }
    std::error_code ec;
    s.present = fs::exists(path, ec);
    if (!s.present) {
        s.why = path + " does not exist (" + made_by + " makes it)";
        return s;
    }
    try {
        if (auto damage = seal_damage(path))
            s.why = path + " is not a sealed file: " + *damage;
        else
            s.text = unseal_to_string(path);
    } catch (const Failure& f) {
        s.why = f.what();
    }
    return s;
}

std::string change_of(const SnapshotDifference& d) {
    return d.equal ? "none" : d.driver_changed ? "driver" : "configuration";
}

// What the check of `suite` answers for this difference, and its message.
std::pair<int, std::optional<int>> check_answer(const SnapshotDifference& d, std::string_view suite) {
    if (d.equal) return {0, std::nullopt};
    if (d.driver_changed) return {11, 9997};
    if (reports_configuration(suite)) return {11, 9998};
    return {0, std::nullopt};
}

json line_difference_json(const std::optional<LineDifference>& d) {
    if (!d) return nullptr;
    auto text = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
    return json{{"suite_line", d->suite_line},
                {"common_line", d->common_line},
                {"suite_text", text(d->suite_text)},
                {"common_text", text(d->common_text)}};
}

json snapshot_json(const Snapshot& s) {
    return json{{"path", s.path},
                {"present", s.present},
                {"readable", s.text.has_value()},
                {"bytes", s.text ? json(s.text->size()) : json(nullptr)}};
}

// The text form: every line within the output's width.
class Writer {
public:
    Writer(std::ostream& out, std::size_t width) : out_(out), width_(width) {}
    void line(const std::string& text, std::size_t indent = 2) { write_wrapped(out_, text, indent, width_); }
    // "  LABEL | TEXT" for each side of a difference.
    void sides(const LineDifference& d, std::string_view suite_label) {
        const std::size_t width = std::max<std::size_t>(suite_label.size(), 6);
        auto show = [&](std::string_view who, const std::optional<std::string>& text) {
            const std::string lead = "  " + std::string(who) + std::string(width - who.size(), ' ') + " | ";
            out_ << lead;
            write_wrapped(out_, text ? printable(*text) : "(end of snapshot)", lead.size(), width_);
        };
        show(suite_label, d.suite_text);
        show("common", d.common_text);
    }

private:
    std::ostream& out_;
    std::size_t width_;
};

void write_part(Writer& w, const char* part, const std::optional<LineDifference>& d, std::string_view label) {
    if (!d) {
        w.line(std::string(part) + ": the same in both.");
        return;
    }
    w.line(std::string(part) + ": first difference in line " + std::to_string(d->suite_line) + " of the " +
           std::string(label) + " snapshot and line " + std::to_string(d->common_line) + " of the common snapshot:");
    w.sides(*d, label);
}

// The explanation of two texts; `suite` decides the stamp and what the
// check makes of it.
void write_explanation(const std::string& label, const std::string& suite_path, const std::string& suite_text,
                       const std::string& common_path, const std::string& common_text, std::string_view suite,
                       const SnapshotDifference& d, std::ostream& out, std::size_t width) {
    Writer w(out, width);
    std::string about = std::to_string(suite_text.size()) + " bytes, ";
    if (d.stamped)
        about += "stamp " + suite_stamp(suite) + " in line " + std::to_string(line_number(suite_text, d.stamp_offset));
    else if (d.marked)
        about += "not stamped: the SYSTEM_ marker in line " +
                 std::to_string(line_number(suite_text, d.stamp_offset)) + " divides it";
    else
        about += "neither stamp " + suite_stamp(suite) + " nor marker: any difference counts as a changed driver";
    const std::string head = label + " snapshot:";
    const std::size_t column = std::max<std::size_t>(head.size(), 16) + 2;
    out << head << std::string(column - head.size(), ' ');
    w.line(suite_path, column);
    out << std::string(column, ' ');
    w.line(about, column);
    out << "common snapshot:" << std::string(column - 16, ' ');
    w.line(common_path, column);
    out << std::string(column, ' ');
    w.line(std::to_string(common_text.size()) + " bytes", column);
    if (d.equal) {
        w.line(label == "suite" ? "The snapshots are equal once the stamp is turned back into SYSTEM_: the check passes."
                                : "The snapshots are equal.", 0);
        return;
    }
    w.line("First difference at byte " + std::to_string(d.offset) + ", " +
               (d.in_report ? "in the configuration report" : "in the driver lines") + " (the " +
               (d.stamped || d.marked ? "marker" : "end of the " + label + " snapshot") + " is at byte " +
               std::to_string(d.stamp_offset) + ").",
           0);
    write_part(w, "Configuration report", d.report, label == "suite" ? suite : std::string_view(label));
    write_part(w, "Driver lines", d.drivers, label == "suite" ? suite : std::string_view(label));
    if (d.driver_changed)
        w.line("The check reports a changed driver (message 9997, result 11) for every suite.", 0);
    else if (label != "suite")
        w.line("The check reports a changed configuration (message 9998, result 11) for cdrom, tape, hd and "
               "pdiext; it lets fdd, precert and mtest pass.",
               0);
    else if (reports_configuration(suite))
        w.line("The check reports a changed configuration for " + std::string(suite) + " (message 9998, result 11).", 0);
    else
        w.line("The check lets it pass for " + std::string(suite) +
                   " (result 0): only cdrom, tape, hd and pdiext report configuration changes.",
               0);
}

}  // namespace

std::string suite_stamp(std::string_view suite) {
    std::string stamp(suite.substr(0, kMarker.size()));
    stamp.resize(kMarker.size(), '_');
    return stamp;
}

std::optional<bool> driver_lines_differ(std::string_view suite_text, std::string_view common_text,
                                        std::string_view suite) {
    std::size_t in_suite = suite_text.find(suite_stamp(suite));
    if (in_suite == std::string_view::npos) in_suite = suite_text.find(kMarker);
    const std::size_t in_common = common_text.find(kMarker);
    if (in_suite == std::string_view::npos || in_common == std::string_view::npos) return std::nullopt;
    return suite_text.substr(in_suite + kMarker.size()) != common_text.substr(in_common + kMarker.size());
}

bool reports_configuration(std::string_view suite) {
    return suite == "cdrom" || suite == "tape" || suite == "hd" || suite == "pdiext";
}

SnapshotDifference compare_snapshots(std::string suite_text, std::string_view common_text,
                                     std::string_view suite) {
    SnapshotDifference d{};
    const std::optional<bool> drivers_differ = driver_lines_differ(suite_text, common_text, suite);
    const std::size_t at = suite.empty() ? std::string::npos : suite_text.find(suite_stamp(suite));
    d.stamped = at != std::string::npos;
    if (d.stamped) suite_text.replace(at, kMarker.size(), kMarker);
    d.stamp_offset = d.stamped ? at : marker_in(suite_text);
    d.marked = !d.stamped && d.stamp_offset < suite_text.size();

    auto [s, c] = std::mismatch(suite_text.begin(), suite_text.end(), common_text.begin(), common_text.end());
    d.offset = static_cast<std::size_t>(s - suite_text.begin());
    d.equal = s == suite_text.end() && c == common_text.end();
    if (d.equal) return d;
    d.in_report = d.offset <= d.stamp_offset;
    d.driver_changed = drivers_differ.value_or(true);
    const Parts a = parts_of(suite_text, d.stamp_offset), b = parts_of(common_text, marker_in(common_text));
    d.report = first_line_difference(a.report, 1, b.report, 1);
    d.drivers = first_line_difference(a.drivers, a.drivers_first_line, b.drivers, b.drivers_first_line);
    return d;
}

int explain_texts(const std::string& suite_label, const std::string& suite_path, const std::string& suite_text,
                  const std::string& common_path, const std::string& common_text, std::string_view suite,
                  std::ostream& out) {
    const SnapshotDifference d = compare_snapshots(suite_text, common_text, suite);
    write_explanation(suite_label, suite_path, suite_text, common_path, common_text, suite, d, out, output_width());
    return d.equal ? 0 : kNotReady;
}

int explain_difference(const std::string& root, const std::string& suite, std::ostream& out, bool as_json,
                       std::size_t width) {
    const Snapshot mine = read_snapshot(root, root + "/" + suite + "/hbainfo", "kithost stamp ROOT SUITE");
    const Snapshot common = read_snapshot(root, root + "/common/hbainfo", "kithost capture ROOT");
    std::optional<SnapshotDifference> d;
    if (mine.text && common.text) d = compare_snapshots(*mine.text, *common.text, suite);
    const int status = !d ? kCannotRead : d->equal ? 0 : kNotReady;
    if (as_json) {
        json doc{{"suite", suite},
                 {"suite_snapshot", snapshot_json(mine)},
                 {"common_snapshot", snapshot_json(common)},
                 {"stamped", d ? json(d->stamped) : json(nullptr)},
                 {"equal", d ? json(d->equal) : json(nullptr)},
                 {"change", d ? json(change_of(*d)) : json(nullptr)},
                 {"offset", d && !d->equal ? json(d->offset) : json(nullptr)},
                 {"report", d ? line_difference_json(d->report) : json(nullptr)},
                 {"drivers", d ? line_difference_json(d->drivers) : json(nullptr)}};
        const auto [result, message] = d ? check_answer(*d, suite) : std::pair<int, std::optional<int>>{0, {}};
        doc["check"] = d ? json{{"result", result}, {"message", message ? json(*message) : json(nullptr)}}
                         : json(nullptr);
        doc["exit_status"] = status;
        out << json_text(doc) << "\n";
        out.flush();
    } else if (d) {
        write_explanation("suite", mine.path, *mine.text, common.path, *common.text, suite, *d, out, width);
    }
    if (!d) throw Failure(kCannotRead, !mine.text ? mine.why : common.why);
    return status;
}

}  // namespace kithost
