// Finding the host bus adapter drivers in a configuration report and
// recording a checksum of each driver's object file.
#include "host/bounded_path.hpp"
#include "host/kit_command.hpp"
#include "snapshot/snapshot.hpp"

namespace davo::snapshot {
namespace {

constexpr std::string_view kEntryTag = "HBA";

// ASCII only: the report's driver names are not subject to the locale.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string> parse_for_hba(std::string_view text) {
    std::vector<std::string> names;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, kEntryTag.size()) != kEntryTag) {
            ++i;
            continue;
        }
        // The colon may stand on a later line; tags passed on the way to it
        // start no entry of their own.
        std::size_t colon = text.find(':', i + kEntryTag.size());
        // The name starts two characters after the colon. An entry that the
        // end of the report cuts short names nothing, and no later entry can
        // have a colon of its own.
        if (colon == std::string_view::npos || text.size() - colon < 3) break;
        std::size_t start = colon + 2;
        if (text[start] == '(') ++start;
        std::size_t end = start;
        std::string name;
        for (; end < text.size() && is_letter(text[end]); ++end) name += to_lower(text[end]);
        names.push_back(std::move(name));
        i = end;
    }
    return names;
}

std::optional<std::vector<std::string>> driver_objects(std::span<const std::string> names) {
    std::vector<std::string> objects;
    objects.reserve(names.size());
    for (const auto& name : names) {
        auto path = bounded_path({"/etc/conf/pack.d/", name, "/Driver.o"});
        if (!path) return std::nullopt;
        objects.push_back(std::move(*path));
    }
    return objects;
}

void add_driver_info(const std::string& plain, std::span<const std::string> objects) {
    // A driver whose object cannot be read adds no line (cksum's complaint
    // goes to the error output); the following drivers are still recorded.
    for (const auto& object : objects) KitCommand("cksum").arg(object).append_output_to(plain).run();
}

}  // namespace davo::snapshot
