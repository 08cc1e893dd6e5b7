#include "json_stream.hpp"

#include <ostream>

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
    producers_.push_back(std::move(producer));
    return kMark + std::to_string(producers_.size() - 1);
}

void JsonStreams::write(const json& doc, std::ostream& out) const {
    const std::string text = json_text(doc);
    const std::string quoted_mark = "\"\\u0001stream:";
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(quoted_mark, at)) != std::string::npos;) {
        const std::size_t number = found + quoted_mark.size();
        const std::size_t close = text.find('"', number);
        const std::size_t index = std::stoul(text.substr(number, close - number));
        const std::size_t line_start = text.rfind('\n', found) + 1;
        const std::size_t indent = text.find_first_not_of(' ', line_start) - line_start;
        out << text.substr(at, found - at);
        const std::string inner(indent + 2, ' ');
        bool first = true;
        out << "[";
        producers_.at(index)([&](const json& element) {
            std::string e = json_text(element);
            for (std::size_t nl = 0; (nl = e.find('\n', nl)) != std::string::npos; nl += 1 + inner.size())
                e.insert(nl + 1, inner);
            out << (first ? "\n" : ",\n") << inner << e;
            first = false;
        });
        out << (first ? "]" : "\n" + std::string(indent, ' ') + "]");
        at = close + 1;
    }
    out << text.substr(at) << "\n";
}

}  // namespace kithost
