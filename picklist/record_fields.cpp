#include "picklist/record_fields.hpp"

#include <algorithm>

namespace davo::picklist {

Layout layout_of(int code) {
    if (code == '1') return Layout::company;
    if (code == '2') return Layout::lan_card;
    return Layout::coded;
}

bool has_own_title(int code) { return code == '1' || code == '2' || (code >= 'A' && code <= 'T'); }

std::size_t field_count(Layout layout) {
    if (layout == Layout::company) return 4;
    if (layout == Layout::lan_card) return 3;
    return 5;
}

RecordFields split_fields(std::string_view rest, Layout layout) {
    RecordFields r;
    r.count = field_count(layout);
    // Records are short: one pass over the bytes finds the separators.
    std::size_t k = 0, start = 0;
    for (std::size_t i = 0; i < rest.size() && k + 1 < r.count; ++i) {
        if (rest[i] == kSeparator) {
            r.field[k++] = rest.substr(start, i - start);
            start = i + 1;
        }
    }
    // The last field takes the rest, surplus separators included; with too
    // few separators the field they leave off at does, and the fields after
    // it stay empty.
    std::string_view last = rest.substr(std::min(start, rest.size()));
    r.field[k] = last.substr(0, last.find('\r'));
    r.present = k + 1;
    return r;
}

std::optional<RecordFields> split_record(std::string_view line, int code) {
    if (line.empty() || line == "\r") return std::nullopt;
    Layout layout = layout_of(code);
    std::string_view rest = line;
    if (layout == Layout::coded) {
        std::size_t colon = line.find(':');
        std::string_view prefix = line.substr(0, colon);
        if (prefix.empty() || static_cast<unsigned char>(prefix.front()) != code)
            return std::nullopt;
        rest = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    }
    return split_fields(rest, layout);
}

}  // namespace davo::picklist
