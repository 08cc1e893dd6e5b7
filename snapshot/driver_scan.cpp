// Finding the host bus adapter drivers in a configuration report and
// recording a checksum of each driver's object file.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/bounded_path.hpp"
#include "host/kit_command.hpp"
#include "snapshot/snapshot.hpp"

namespace davo::snapshot {
namespace {

constexpr std::string_view kEntryTag = "HBA";

// What POSIX promises at least, for a system that names no ARG_MAX.
constexpr long kPosixArgMax = 4096;
// Left free for what the shell and the loader add to a command.
constexpr long kArgumentMargin = 4096;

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

std::size_t command_line_limit() {
    // The shell takes the whole line as one argument, which Linux caps at
    // 32 pages however large ARG_MAX is; cksum then takes the words with the
    // environment, which together must stay within ARG_MAX.
    const long arg_max = sysconf(_SC_ARG_MAX);
    long room = arg_max > 0 ? arg_max : kPosixArgMax;
    for (char** e = environ; *e != nullptr; ++e)
        room -= static_cast<long>(std::strlen(*e) + 1 + sizeof(char*));
    room = std::min(room, 32 * sysconf(_SC_PAGESIZE)) - kArgumentMargin;
    return room > 0 ? static_cast<std::size_t>(room) : 0;
}

std::vector<KitCommand> checksum_commands(std::span<const std::string> objects,
                                          const std::string& plain, std::size_t limit) {
    std::vector<KitCommand> commands;
    std::size_t used = 0;
    for (const auto& object : objects) {
        // Each word costs its quoted text and blank on the shell's line, and
        // its string and pointer in cksum's argument vector.
        const std::size_t cost = shell_word(object).size() + 1 + sizeof(char*);
        if (commands.empty() || (used > 0 && used + cost > limit)) {
            commands.emplace_back("cksum");
            used = 0;
        }
        commands.back().arg(object);
        used += cost;
    }
    for (auto& command : commands) command.append_output_to(plain);
    return commands;
}

void add_driver_info(const std::string& plain, std::span<const std::string> objects) {
    // cksum writes a line per file in the order given, and goes on past a
    // file it cannot read: a driver whose object is missing adds no line (the
    // complaint goes to the error output, and the status, which is not 0, is
    // no failure of this step); the other drivers are still recorded.
    for (const auto& command : checksum_commands(objects, plain, command_line_limit())) command.run();
}

}  // namespace davo::snapshot
