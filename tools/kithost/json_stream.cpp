#include "json_stream.hpp"

#include <ostream>

#include "text_layout.hpp"

namespace kithost {

namespace {

// A control character cannot stand in any text of the document unescaped,
// so a placeholder never meets a real value.
const std::string kMark = "\x01stream:";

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
// moved in by that much as it is written.
void JsonStreams::write_value(const json& value, std::size_t indent, std::ostream& out) {
    const std::string text = json_text(value);
    const std::string pad(indent, ' ');
    auto put = [&](std::string_view piece) {
        for (std::size_t nl; (nl = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(nl + 1))
            out << piece.substr(0, nl + 1) << pad;
        out << piece;
    };
    const std::string quoted_mark = "\"\\u0001stream:";
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(quoted_mark, at)) != std::string::npos;) {
        const std::size_t number = found + quoted_mark.size();
        const std::size_t close = text.find('"', number);
        auto producer = producers_.extract(std::stoul(text.substr(number, close - number)));
        const std::size_t line_start = text.rfind('\n', found) + 1;
        const std::size_t column = indent + text.find_first_not_of(' ', line_start) - line_start;
        put(std::string_view(text).substr(at, found - at));
        const std::string inner(column + 2, ' ');
        bool first = true;
        out << "[";
        if (producer)
            producer.mapped()([&](const json& element) {
                out << (first ? "\n" : ",\n") << inner;
                write_value(element, inner.size(), out);
                first = false;
            });
        out << (first ? "]" : "\n" + std::string(column, ' ') + "]");
        at = close + 1;
    }
    put(std::string_view(text).substr(at));
}

}  // namespace kithost
