// The driver name scan over arbitrary bytes: it reads nothing beyond the
// text, every name is lower-case letters that the text holds in a run, and
// there are no more names than tags "HBA"; the same names in pieces.
#include <cstdlib>
#include <string_view>

#include "snapshot/snapshot.hpp"

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` stands in `text`, letter for letter, in either case.
bool occurs(std::string_view text, std::string_view name) {
    for (std::size_t at = 0; at + name.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < name.size() && lower(text[at + i]) == name[i]) ++i;
        if (i == name.size()) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto names = davo::snapshot::parse_for_hba(text);

    std::size_t tags = 0;
    for (auto at = text.find("HBA"); at != std::string_view::npos; at = text.find("HBA", at + 3))
        ++tags;
    if (names.size() > tags) std::abort();

    std::size_t letters = 0;
    for (const auto& name : names) {
        for (char c : name)
            if (c < 'a' || c > 'z') std::abort();
        if (!occurs(text, name)) std::abort();
        letters += name.size();
    }
    if (letters > size) std::abort();

    // Fed in pieces, the scan finds the same names, wherever the cuts fall.
    davo::snapshot::DriverScan pieces;
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 13;
    for (std::size_t at = 0; at < size; at += step) pieces.feed(text.substr(at, step));
    if (pieces.finish() != names) std::abort();

    // Each name gives its object's path, or the list is refused whole.
    if (auto objects = davo::snapshot::driver_objects(names)) {
        if (objects->size() != names.size()) std::abort();
        for (std::size_t i = 0; i < names.size(); ++i)
            if ((*objects)[i] != "/etc/conf/pack.d/" + names[i] + "/Driver.o" ||
                (*objects)[i].size() > 127)
                std::abort();
    }
    return 0;
}
