// Configuration snapshots. The plain text of every snapshot is the
// configuration report, the marker line "SYSTEM_\n" and one cksum line per
// host bus adapter driver; a suite's copy carries its stamp in place of the
// marker.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/kit_command.hpp"

namespace davo::snapshot {

inline constexpr std::string_view kSystemMarker = "SYSTEM_";
inline constexpr std::string_view kCommonDir = "common";

// The suite name cut or padded with '_' to the marker's width.
std::string suite_stamp(std::string_view suite);

// The sealed snapshot <root>/<dir>/hbainfo and its plain copy beside it.
struct SnapshotPaths {
    std::string sealed;
    std::string plain;
};
std::optional<SnapshotPaths> snapshot_paths(std::string_view root, std::string_view dir);

// The most drivers a snapshot records: far more than a machine has, few
// enough that a report of any size and content cannot make the list grow
// without end.
inline constexpr std::size_t kMaxDrivers = 32768;
// The letters of a name that are kept: more than a path of the kit can
// take, so that a longer name names no object either way.
inline constexpr std::size_t kMaxDriverName = 128;

// The driver names of the report's host bus adapter entries, lower-cased, in
// report order, duplicates and empty names included. Reads nothing beyond
// `report`, whatever bytes it holds. A name keeps its first kMaxDriverName
// letters; after kMaxDrivers + 1 names the others are not kept, so that a
// caller sees that there were too many.
std::vector<std::string> parse_for_hba(std::string_view report);

// The same scan over a report handed in pieces of any size, one after the
// other: only the names found and the name being read are kept, so memory
// does not grow with the report, and an entry may be split anywhere.
class DriverScan {
public:
    void feed(std::string_view piece);
    // The names, once the whole report has been fed.
    std::vector<std::string> finish();

private:
    // Looking for the tag; for the colon after it; passing the character
    // after the colon; at the name's first character (which may be "(");
    // in the name.
    enum class Step { tag, colon, gap, start, name };
    void end_name();
    Step step_ = Step::tag;
    std::size_t tag_matched_ = 0;
    std::string name_;
    std::vector<std::string> names_;
};

// The scan over the report in an open file, read in pieces up to its end
// or its first NUL byte (the report is text, which a NUL byte ends);
// nullopt when reading fails.
std::optional<std::vector<std::string>> scan_report(int fd);

// The object file of each driver in the kernel configuration tree, in the
// names' own list; nullopt when one of them would be too long a path.
std::optional<std::vector<std::string>> driver_objects(std::vector<std::string> names);

// The bytes of words that one command line may hold: what the system lets
// a command take, less the environment and a margin.
std::size_t command_line_limit();

// The cksum commands that append the line of each object file to the plain
// file, in order: one for all of them, split where the words of one would
// exceed `limit` bytes (each command takes one object at least).
std::vector<KitCommand> checksum_commands(std::span<const std::string> objects,
                                          const std::string& plain, std::size_t limit);

// Appends cksum's line for each object file to the plain file, in order;
// false when a command could not be run or ended otherwise than cksum does
// for an object that is missing.
bool add_driver_info(const std::string& plain, std::span<const std::string> objects);

enum class Change { none, driver, configuration };

// Compares a suite's snapshot text with the common snapshot text. The
// suite's text is divided at its stamp (or, without one, at its first
// marker, as in a copy never stamped), the common text at its first marker.
// Where the texts after the divisions differ, a driver has changed, whatever
// the reports before them hold; where only the reports differ, the
// configuration has. A suite's text with neither stamp nor marker, or a
// common text without the marker, cannot show where it changed: any
// difference is a changed driver.
Change compare_snapshots(std::string_view suite_text, std::string_view common_text,
                         std::string_view suite);

// Hands out the bytes of a text from `offset` into `out`: the count (0 from
// its end on), or -1 when the text cannot be read.
using TextSource = std::function<long(unsigned long long offset, std::span<unsigned char>)>;

// Which text of a comparison could not be read, if any.
enum class Unread { neither, suite, common };

struct Comparison {
    Change change;
    Unread unread;
};

// The size of the pieces in which the check reads the two snapshots.
inline constexpr std::size_t kComparePiece = 256 * 1024;

// The comparison of compare_snapshots, with each text read in pieces of at
// most `piece` bytes, so that memory use does not grow with the texts.
// Texts with one report, divided at one offset (the usual pair), are read
// once, side by side; any other pair is read again, each text at most
// three times in all.
Comparison compare_snapshot_sources(const TextSource& suite_text, const TextSource& common_text,
                                    std::string_view suite, std::size_t piece = kComparePiece);

}  // namespace davo::snapshot
