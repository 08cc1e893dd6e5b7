// Finding the host bus adapter drivers in a configuration report and
// recording a checksum of each driver's object file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "host/bounded_path.hpp"
#include "host/file_io.hpp"
#include "host/kit_command.hpp"
#include "host/syscalls.hpp"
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
// Of a letter: capitals come before the small letters.
char lower_letter(char c) { return c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void DriverScan::feed(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size()) {
        const char c = piece[i];
        switch (step_) {
        case Step::tag:
            if (tag_matched_ == 0) {
                // Nothing matched yet: straight to the next candidate.
                const std::size_t h = piece.find(kEntryTag[0], i);
                if (h == std::string_view::npos) return;
                i = h + 1;
                tag_matched_ = 1;
                continue;
            }
            // No proper prefix of the tag is also its suffix: a mismatch
            // starts again from nothing, or from this character.
            if (c == kEntryTag[tag_matched_]) {
                if (++tag_matched_ == kEntryTag.size()) {
                    tag_matched_ = 0;
                    step_ = Step::colon;
                }
            } else {
                tag_matched_ = c == kEntryTag[0] ? 1 : 0;
            }
            ++i;
            break;
        case Step::colon: {
            // The colon may stand on a later line; tags passed on the way to
            // it start no entry of their own.
            const std::size_t colon = piece.find(':', i);
            if (colon == std::string_view::npos) return;
            i = colon + 1;
            step_ = Step::gap;
            break;
        }
        case Step::gap:
            // The name starts two characters after the colon.
            ++i;
            step_ = Step::start;
            break;
        case Step::start:
            if (c == '(') ++i;
            step_ = Step::name;
            break;
        default:  // Step::name
            if (!is_letter(c)) {
                // The character that ends the name may begin the next tag.
                end_name();
                step_ = Step::tag;
                break;
            }
            if (name_.size() < kMaxDriverName) name_ += lower_letter(c);
            ++i;
            break;
        }
    }
}

void DriverScan::end_name() {
    // A copy takes no more room than its letters, where the name being read
    // has grown by doubling; that one keeps its room for the next name.
    if (names_.size() <= kMaxDrivers) names_.emplace_back(name_);
    name_.clear();
}

std::vector<std::string> DriverScan::finish() {
    // An entry that the end of the report cuts short before its name's
    // first character names nothing; a name that runs to the end is whole.
    if (step_ == Step::name) end_name();
    step_ = Step::tag;
    tag_matched_ = 0;
    return std::move(names_);
}

std::vector<std::string> parse_for_hba(std::string_view text) {
    DriverScan scan;
    scan.feed(text);
    return scan.finish();
}

std::optional<std::vector<std::string>> scan_report(int fd) {
    DriverScan scan;
    SizedReader report(fd);
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        const long got = report.read(buffer);
        if (got < 0) return std::nullopt;
        std::string_view piece(reinterpret_cast<const char*>(buffer.data()),
                               static_cast<std::size_t>(got));
        const std::size_t nul = piece.find('\0');
        scan.feed(piece.substr(0, nul));
        if (nul != std::string_view::npos || piece.size() < buffer.size()) return scan.finish();
    }
}

std::optional<std::vector<std::string>> driver_objects(std::vector<std::string> names) {
    // Each name gives way to its path in its own place: the list is never
    // held twice.
    for (auto& name : names) {
        auto path = bounded_path({"/etc/conf/pack.d/", name, "/Driver.o"});
        if (!path) return std::nullopt;
        name = std::move(*path);
    }
    return names;
}

std::size_t command_line_limit() {
    // The shell takes the whole line as one argument, which Linux caps at
    // 32 pages however large ARG_MAX is; cksum then takes the words with the
    // environment, which together must stay within ARG_MAX.
    // Never less than POSIX promises; -1 where the system names no limit.
    long room = std::max(sysconf(_SC_ARG_MAX), kPosixArgMax);
    for (char** e = environ; *e != nullptr; ++e)
        room -= static_cast<long>(std::strlen(*e) + 1 + sizeof(char*));
    room = std::min(room, 32 * sysconf(_SC_PAGESIZE)) - kArgumentMargin;
    return room > 0 ? static_cast<std::size_t>(room) : 0;
}

namespace {

// Hands each of the cksum commands of checksum_commands to `take`, with the
// objects it names, as soon as it is complete, so that only one command
// line need be held at a time.
template <class Take>
void each_checksum_command(std::span<const std::string> objects, const std::string& plain,
                           std::size_t limit, Take&& take) {
    std::optional<KitCommand> command;
    std::size_t used = 0, first = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each word costs its quoted text and blank on the shell's line, and
        // its string and pointer in cksum's argument vector.
        const std::size_t cost = shell_word(objects[i]).size() + 1 + sizeof(char*);
        // A command holds one object at least.
        if (!command || used + cost > limit) {
            if (command) take(std::move(command->append_output_to(plain)), objects.subspan(first, i - first));
            command.emplace("cksum");
            used = 0;
            first = i;
        }
        command->arg(objects[i]);
        used += cost;
    }
    if (command) take(std::move(command->append_output_to(plain)), objects.subspan(first));
}

// The size of the file at `path`: 0 where there is none yet, -1 when it
// cannot be told.
long long size_of(const std::string& path) {
    struct stat st {};
    if (sys::stat(path.c_str(), &st) == 0) return static_cast<long long>(st.st_size);
    return errno == ENOENT ? 0 : -1;
}

// The lines of the file at `path` from `offset` on, or -1.
long long lines_from(const std::string& path, long long offset) {
    Fd fd = open_for_reading(path);
    if (!fd) return -1;
    std::vector<unsigned char> buffer(64 * 1024);
    long long lines = 0;
    for (;;) {
        const long got = read_at(fd.get(), offset, buffer);
        if (got < 0) return -1;
        if (got == 0) return lines;
        lines += std::count(buffer.begin(), buffer.begin() + got, '\n');
        offset += got;
    }
}

// Whether every object that exists gave its line, after a command whose
// status says that some file could not be read: cksum gives a line for
// each file it reads whole, and a driver path holds no newline.
bool every_present_object_recorded(std::span<const std::string> objects,
                                   const std::string& plain, long long before) {
    long long present = 0;
    for (const auto& object : objects) {
        struct stat st {};
        if (sys::lstat(object.c_str(), &st) == 0) ++present;
    }
    return present == 0 || lines_from(plain, before) >= present;
}

}  // namespace

std::vector<KitCommand> checksum_commands(std::span<const std::string> objects,
                                          const std::string& plain, std::size_t limit) {
    std::vector<KitCommand> commands;
    each_checksum_command(objects, plain, limit, [&](KitCommand&& command, auto) {
        commands.push_back(std::move(command));
    });
    return commands;
}

bool add_driver_info(const std::string& plain, std::span<const std::string> objects) {
    // cksum writes a line per file in the order given, and goes on past a
    // file it cannot read, with the status 1 for a missing file as for one
    // it cannot read. A driver whose object is missing adds no line, and the
    // other drivers are still recorded; an object that exists but cannot be
    // read (its rights, a read error) would leave its driver's changes
    // unseen, and fails the step, as any other status does (126 and 127: no
    // cksum to run; 2: no file to append to; a signal may have cut its
    // lines short). Each command runs as soon as it is made.
    bool recorded = true;
    each_checksum_command(objects, plain, command_line_limit(),
                          [&](KitCommand&& command, std::span<const std::string> named) {
        if (!recorded) return;
        const long long before = size_of(plain);
        const auto status = command.exit_status();
        recorded = status == 0 ||
                   (status == 1 && before >= 0 && every_present_object_recorded(named, plain, before));
    });
    return recorded;
}

}  // namespace davo::snapshot
