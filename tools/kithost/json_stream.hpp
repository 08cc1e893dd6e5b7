// JSON documents whose long arrays are written as they are produced, so
// that a document about a journal of any length is never held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kithost {

using json = nlohmann::ordered_json;

// Journals and paths from older systems may hold bytes that are no UTF-8
// (Latin-1 text): each such byte becomes U+FFFD, so that the output stays
// one valid JSON document.
std::string json_text(const json& doc, int indent = 2);

class JsonStreams {
public:
    // Calls `emit` once for each element, in order.
    using Producer = std::function<void(const std::function<void(const json&)>& emit)>;
    // A value to put into the document where the array is to stand; an
    // element may hold such a value too. Each is written once.
    json array(Producer producer);
    // The document, indented, each placeholder replaced by its array, in
    // time linear in its length.
    void write(const json& doc, std::ostream& out);

private:
    void write_value(const json& value, std::size_t indent, std::ostream& out);
    // The text of one value and its serializer, made once and used again.
    struct Level {
        std::string text;
        nlohmann::detail::serializer<json> serializer{nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                                      json::error_handler_t::replace};
    };
    std::map<std::size_t, Producer> producers_;
    std::size_t next_ = 0;
    std::vector<std::unique_ptr<Level>> levels_;
    std::size_t depth_ = 0;
};

}  // namespace kithost
