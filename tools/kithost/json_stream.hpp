// JSON documents whose long arrays are written as they are produced, so
// that a document about a journal of any length is never held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kithost {

using json = nlohmann::ordered_json;

// Journals and paths from older systems may hold bytes that are no UTF-8
// (Latin-1 text): each such byte becomes U+FFFD, so that the output stays
// one valid JSON document.
std::string json_text(const json& doc, int indent = 2);

// Writes values straight to a stream in the serializer's indented form,
// for elements made far too often to build each as a value first.
class JsonWriter {
public:
    // Inside an array just opened on a line `column` columns in.
    JsonWriter(std::ostream& out, std::size_t column);
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void value(std::string_view text);
    void value(long long number);
    void value(bool truth);
    void null();
    // Closes the array it began inside.
    void finish();

private:
    // Before an element or a member: its comma, line end and indent.
    void item();
    void close(char bracket);
    void indent(std::size_t columns);
    std::ostream& out_;
    std::vector<bool> empty_;  // for each open object or array: nothing in it yet
    std::size_t column_;
    bool after_key_ = false;
};

class JsonStreams {
public:
    // Writes each element of the array, in order.
    using Writes = std::function<void(JsonWriter&)>;
    // A value to put into the document where the array is to stand. Each is
    // written once.
    json array(Writes producer);
    // The document, indented, each placeholder replaced by its array, in
    // time linear in its length.
    void write(const json& doc, std::ostream& out);

private:
    // The text of the document and its serializer, made once.
    struct Level {
        std::string text;
        nlohmann::detail::serializer<json> serializer{nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                                      json::error_handler_t::replace};
    };
    std::map<std::size_t, Writes> producers_;
    std::size_t next_ = 0;
    std::unique_ptr<Level> level_ = std::make_unique<Level>();
};

}  // namespace kithost
