#include "json_stream.hpp"

#include <charconv>
#include <ostream>

#include "text_layout.hpp"

namespace kithost {

namespace {

// A control character cannot stand in any text of the document unescaped,
// so a placeholder never meets a real value.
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

}  // namespace

std::string json_text(const json& doc, int indent) {
    return doc.dump(indent, ' ', false, json::error_handler_t::replace);
}

json JsonStreams::array(Producer producer) {
    producers_.emplace(next_, std::move(producer));
    return kMark + std::to_string(next_++);
}

void JsonStreams::write(const json& doc, std::ostream& out) {
    {
        BlockedOutput blocks(out);
        write_value(doc, 0, blocks.stream());
        blocks.stream() << "\n";
    }
    out.flush();
}

// `value` as it stands `indent` columns in: every line after its first is
// moved in by that much as the serializer writes it, and the text between
// placeholders goes out in one piece.
void JsonStreams::write_value(const json& value, std::size_t indent, std::ostream& out) {
    // A level of nesting each: an element's text stays while its arrays
    // are written.
    if (depth_ == levels_.size()) levels_.push_back(std::make_unique<Level>());
    Level& level = *levels_[depth_];
    ++depth_;
    struct Up {
        std::size_t& depth;
        ~Up() { --depth; }
    } up{depth_};
    std::string& text = level.text;
    text.clear();
    level.serializer.dump(value, true, false, 2, static_cast<unsigned>(indent));
    std::size_t at = 0, from = 0, found, close;
    while ((found = find_placeholder(text, from, close)) != std::string::npos) {
        from = close + 1;
        const std::size_t number = found + 1 + kEscapedMark.size();
        std::size_t id = 0;
        std::from_chars(text.data() + number, text.data() + close, id);
        // A text that looks like one whose array is gone, or never was, is text.
        auto producer = producers_.extract(id);
        if (!producer) continue;
        // The first line alone is not moved in yet.
        const std::size_t line_start = text.rfind('\n', found) + 1;
        const std::size_t column =
            (line_start == 0 ? indent : 0) + text.find_first_not_of(' ', line_start) - line_start;
        out.write(text.data() + at, static_cast<std::streamsize>(found - at));
        const std::string inner(column + 2, ' ');
        bool first = true;
        out << "[";
        producer.mapped()([&](const json& element) {
            out << (first ? "\n" : ",\n") << inner;
            write_value(element, inner.size(), out);
            first = false;
        });
        out << (first ? "]" : "\n" + std::string(column, ' ') + "]");
        at = close + 1;
    }
    out.write(text.data() + at, static_cast<std::streamsize>(text.size() - at));
}

}  // namespace kithost
