#include "json_stream.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <ostream>

#include "text_layout.hpp"

namespace kithost {

namespace {

// A control character that a text hardly begins with; a text that does is
// still told apart (find_placeholder, and a number with no array).
const std::string kMark = "\x01stream:";

// A placeholder as the serializer writes it, found by its escape, which is
// rare in a document where quotes are not.
const std::string_view kEscapedMark = "\\u0001stream:";

// Where the next placeholder from `from` on begins (its quote), `close` set
// to its closing quote; npos when there is none. A text that only holds the
// mark is no placeholder: its quote is escaped, or not where a value starts.
std::size_t find_placeholder(std::string_view text, std::size_t from, std::size_t& close) {
    for (std::size_t mark; (mark = text.find(kEscapedMark, from)) != std::string_view::npos; from = mark + 1) {
        if (mark == 0 || text[mark - 1] != '"' || (mark >= 2 && text[mark - 2] != ' ')) continue;
        const std::size_t number = mark + kEscapedMark.size();
        close = text.find_first_not_of("0123456789", number);
        if (close != number && close != std::string_view::npos && text[close] == '"') return mark - 1;
    }
    return std::string_view::npos;
}

// A text with nothing to escape or to check as UTF-8.
bool plain_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

void append_quoted(std::string_view text, std::string& out) {
    out += '"';
    out += text;
    out += '"';
}

// An object's members or an array's elements, one a line, `indent` + 2 in.
template <typename Items, typename Dump>
void dump_items(const Items& items, char open, char close, std::size_t indent, std::string& out, Dump dump) {
    out += open;
    if (!items.empty()) {
        out += '\n';
        for (auto it = items.begin(); it != items.end(); ++it) {
            out.append(indent + 2, ' ');
            dump(*it);
            out += std::next(it) == items.end() ? "\n" : ",\n";
        }
        out.append(indent, ' ');
    }
    out += close;
}

// The serializer's indented form of `value` appended to `out` (which the
// serializer writes to), every line after the first `indent` columns in: the
// values of a journal's document directly, any other text or number
// through the serializer.
void dump_indented(const json& value, std::size_t indent, std::string& out, nlohmann::detail::serializer<json>& slow) {
    switch (value.type()) {
        case json::value_t::object:
            dump_items(value.get_ref<const json::object_t&>(), '{', '}', indent, out, [&](const auto& member) {
                if (plain_ascii(member.first))
                    append_quoted(member.first, out);
                else
                    slow.dump(json(member.first), false, false, 0);
                out += ": ";
                dump_indented(member.second, indent + 2, out, slow);
            });
            return;
        case json::value_t::array:
            dump_items(value.get_ref<const json::array_t&>(), '[', ']', indent, out,
                       [&](const json& element) { dump_indented(element, indent + 2, out, slow); });
            return;
        case json::value_t::string: {
            const auto& text = value.get_ref<const json::string_t&>();
            if (plain_ascii(text))
                append_quoted(text, out);
            else
                slow.dump(value, false, false, 0);
            return;
        }
        case json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case json::value_t::null:
            out += "null";
            return;
        case json::value_t::number_integer:
            out += std::to_string(value.get<json::number_integer_t>());
            return;
        case json::value_t::number_unsigned:
            out += std::to_string(value.get<json::number_unsigned_t>());
            return;
        default:
            slow.dump(value, true, false, 2, static_cast<unsigned>(indent));
    }
}

}  // namespace

JsonWriter::JsonWriter(std::ostream& out, std::size_t column) : out_(out), empty_{true}, column_(column) {}

void JsonWriter::item() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    out_ << (empty_.back() ? "\n" : ",\n");
    empty_.back() = false;
    indent(column_ + 2 * empty_.size());
}

void JsonWriter::indent(std::size_t columns) {
    static constexpr std::string_view kSpaces = "                                ";
    for (; columns > kSpaces.size(); columns -= kSpaces.size()) out_ << kSpaces;
    out_ << kSpaces.substr(0, columns);
}

void JsonWriter::close(char bracket) {
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty) {
        out_.put('\n');
        indent(column_ + 2 * empty_.size());
    }
    out_.put(bracket);
}

void JsonWriter::begin_object() {
    item();
    out_.put('{');
    empty_.push_back(true);
}

void JsonWriter::end_object() { close('}'); }

void JsonWriter::begin_array() {
    item();
    out_.put('[');
    empty_.push_back(true);
}

void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
    item();
    after_key_ = true;
    value(name);
    out_ << ": ";
    after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
    item();
    if (plain_ascii(text))
        out_ << '"' << text << '"';
    else
        out_ << json_text(json(std::string(text)));
}

void JsonWriter::value(long long number) {
    item();
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.begin(), digits.end(), number).ptr;
    out_.write(digits.data(), end - digits.data());
}

void JsonWriter::value(bool truth) {
    item();
    out_ << (truth ? "true" : "false");
}

void JsonWriter::null() {
    item();
    out_ << "null";
}

void JsonWriter::finish() { close(']'); }

std::string json_text(const json& doc, int indent) {
    return doc.dump(indent, ' ', false, json::error_handler_t::replace);
}

json JsonStreams::array(Writes producer) {
    producers_.emplace(next_, std::move(producer));
    return kMark + std::to_string(next_++);
}

// The document, its arrays written where their placeholders stand: every
// line of an array is moved in to its placeholder's column, and the text
// between placeholders goes out in one piece.
void JsonStreams::write(const json& doc, std::ostream& sink) {
    {
        BlockedOutput blocks(sink);
        std::ostream& out = blocks.stream();
        std::string& text = level_->text;
        text.clear();
        dump_indented(doc, 0, text, level_->serializer);
        std::size_t at = 0, from = 0, found, close;
        while ((found = find_placeholder(text, from, close)) != std::string::npos) {
            from = close + 1;
            const std::size_t number = found + 1 + kEscapedMark.size();
            std::size_t id = 0;
            std::from_chars(text.data() + number, text.data() + close, id);
            // A text that looks like one whose array is gone, or never was, is text.
            auto producer = producers_.extract(id);
            if (!producer) continue;
            const std::size_t line_start = text.rfind('\n', found) + 1;
            const std::size_t column = text.find_first_not_of(' ', line_start) - line_start;
            out.write(text.data() + at, static_cast<std::streamsize>(found - at));
            out << "[";
            JsonWriter writer(out, column);
            producer.mapped()(writer);
            writer.finish();
            at = close + 1;
        }
        out.write(text.data() + at, static_cast<std::streamsize>(text.size() - at));
        out << "\n";
    }
    sink.flush();
}

}  // namespace kithost
