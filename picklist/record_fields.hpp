// The fields of one catalogue record: no widgets and no state, so the kit's
// tools can check a catalogue by the same rules the pick-list reads it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace davo::picklist {

inline constexpr char kSeparator = '\xB3';

enum class Layout { company, lan_card, coded };

// '1' reads company records, '2' LAN card records, every other code coded
// records.
Layout layout_of(int code);

// The codes whose lists have a title of their own: '1', '2' and the capital
// letters 'A' to 'T'. Any other code opens an untitled list of coded records.
bool has_own_title(int code);

// How many fields a record of the layout has: 4, 3 or 5.
std::size_t field_count(Layout layout);

// The fields of one record in file order, borrowed from its line; a field the
// line does not hold is empty.
struct RecordFields {
    std::array<std::string_view, 5> field;
    std::size_t count = 0;    // how many the layout has
    std::size_t present = 0;  // how many the line holds, at most `count`
};

// Splits the fields part of a record (after a coded record's prefix and
// colon) by the layout: the last field takes the rest up to the CR, surplus
// separators included.
RecordFields split_fields(std::string_view rest, Layout layout);

// Splits one line (its LF already dropped) into the fields of the layout of
// type `code`. nullopt when the line makes no item: a blank line, or a coded
// record whose prefix is empty or names another type.
std::optional<RecordFields> split_record(std::string_view line, int code);

}  // namespace davo::picklist
