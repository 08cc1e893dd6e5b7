// The configuration check before a suite's results are taken over: the suite
// has a journal, the journal reader can read it, it was run with the "all"
// scenario, and neither a driver nor the configuration has changed since.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "davororuriv.h"
#include "host/bounded_path.hpp"
#include "host/c_boundary.hpp"
#include "host/file_io.hpp"
#include "host/kit_command.hpp"
#include "host/line_reader.hpp"
#include "host/private_temp.hpp"
#include "host/root_lock.hpp"
#include "host/suites.hpp"
#include "host/text_finder.hpp"
#include "sealed/codec.hpp"
#include "snapshot/snapshot.hpp"

namespace davo::snapshot {

namespace {

// Reads the texts in pieces; each function answers nullopt when its text
// cannot be read.
class PieceReader {
public:
    PieceReader(const TextSource& text, std::span<unsigned char> room) : text_(text), room_(room) {}

    // The bytes from `offset` as far as the room or the text goes.
    std::optional<std::span<unsigned char>> at(unsigned long long offset) {
        std::size_t held = 0;
        while (held < room_.size()) {
            const long got = text_(offset + held, room_.subspan(held));
            if (got < 0) return std::nullopt;
            if (got == 0) break;
            held += static_cast<std::size_t>(got);
        }
        return room_.first(held);
    }

private:
    const TextSource& text_;
    std::span<unsigned char> room_;
};

// The first offsets of the stamp and of the marker in a text, read until
// the stamp is found (or the marker, when the stamp is the marker itself).
struct Places {
    long long stamp = kNowhere;
    long long marker = kNowhere;
};

std::optional<Places> locate(PieceReader& text, std::string_view stamp) {
    TextFinder stamps(stamp), markers(kSystemMarker);
    unsigned long long offset = 0;
    while (stamps.found() == kNowhere) {
        const auto piece = text.at(offset);
        if (!piece) return std::nullopt;
        if (piece->empty()) break;
        stamps.feed(*piece);
        markers.feed(*piece);
        offset += piece->size();
    }
    return Places{stamps.found(), markers.found()};
}

// Whether two texts hold the same bytes from their offsets on, for `length`
// bytes or, without one, to both their ends; the readers' rooms have one
// size, so a piece shorter than the other's is the end of its text.
std::optional<bool> same(PieceReader& a, unsigned long long a_from, PieceReader& b,
                         unsigned long long b_from, std::optional<unsigned long long> length,
                         Unread& unread) {
    for (unsigned long long done = 0; !length || done < *length;) {
        auto x = a.at(a_from + done);
        if (!x) return unread = Unread::suite, std::nullopt;
        auto y = b.at(b_from + done);
        if (!y) return unread = Unread::common, std::nullopt;
        if (length) {
            const auto left = *length - done;
            if (x->size() > left) x = x->first(static_cast<std::size_t>(left));
            if (y->size() > left) y = y->first(static_cast<std::size_t>(left));
        }
        if (x->size() != y->size()) return false;
        if (x->empty()) return true;
        if (std::memcmp(x->data(), y->data(), x->size()) != 0) return false;
        done += x->size();
    }
    return true;
}

// Where the suite's stamp and the common text's first marker stand at the
// texts' first difference, with nothing different before it (the suite's
// snapshot stamped from a common snapshot with the same report): that
// offset, found reading both texts side by side once. nullopt where it is
// otherwise, or a text could not be read (`unread` says which).
std::optional<unsigned long long> common_division(PieceReader& a, PieceReader& b,
                                                  std::string_view stamp, Unread& unread) {
    TextFinder stamps(stamp), markers(kSystemMarker);
    std::optional<unsigned long long> differs;
    for (unsigned long long at = 0;;) {
        const auto x = a.at(at);
        if (!x) return unread = Unread::suite, std::nullopt;
        const auto y = b.at(at);
        if (!y) return unread = Unread::common, std::nullopt;
        stamps.feed(*x);
        markers.feed(*y);
        const std::size_t n = std::min(x->size(), y->size());
        if (!differs && (x->size() != y->size() || std::memcmp(x->data(), y->data(), n) != 0)) {
            const auto [p, _] = std::mismatch(x->begin(), x->begin() + static_cast<std::ptrdiff_t>(n),
                                              y->begin());
            differs = at + static_cast<unsigned long long>(p - x->begin());
        }
        at += std::max(x->size(), y->size());
        // Both places are known once the bytes that would hold them are in.
        const bool placed = stamps.found() != kNowhere && markers.found() != kNowhere;
        if (differs && (placed || at >= *differs + stamp.size() || x->empty() || y->empty())) {
            if (stamps.found() == static_cast<long long>(*differs) &&
                markers.found() == static_cast<long long>(*differs))
                return differs;
            return std::nullopt;
        }
        if (x->empty() && y->empty()) return std::nullopt;
    }
}

}  // namespace

Comparison compare_snapshot_sources(const TextSource& suite_text, const TextSource& common_text,
                                    std::string_view suite, std::size_t piece) {
    // The suite's text is divided at its stamp, or at its first marker when
    // it holds no stamp (a copy never stamped); the common text at its
    // first marker. The driver lines after the division are compared
    // whatever the reports before it hold, so that a changed report never
    // hides a changed driver. A text that cannot be divided shows nothing
    // of where it changed: every difference may be a driver's.
    std::vector<unsigned char> buffer(2 * piece);
    PieceReader suite_reader(suite_text, std::span(buffer).first(piece));
    PieceReader common_reader(common_text, std::span(buffer).last(piece));
    Unread unread = Unread::neither;
    const std::string stamp = suite_stamp(suite);
    const auto width = kSystemMarker.size();
    // The usual case, read once: the same report, divided at one offset.
    if (const auto at = common_division(suite_reader, common_reader, stamp, unread)) {
        const auto drivers_equal = same(suite_reader, *at + width, common_reader, *at + width,
                                        std::nullopt, unread);
        if (!drivers_equal) return {Change::none, unread};
        return {*drivers_equal ? Change::none : Change::driver, Unread::neither};
    }
    if (unread != Unread::neither) return {Change::none, unread};
    const auto suite_places = locate(suite_reader, stamp);
    if (!suite_places) return {Change::none, Unread::suite};
    const long long division =
        suite_places->stamp != kNowhere ? suite_places->stamp : suite_places->marker;
    if (division == kNowhere) {
        const auto equal = same(suite_reader, 0, common_reader, 0, std::nullopt, unread);
        if (!equal) return {Change::none, unread};
        return {*equal ? Change::none : Change::driver, Unread::neither};
    }
    const auto common_places = locate(common_reader, kSystemMarker);
    if (!common_places) return {Change::none, Unread::common};
    const long long marker = common_places->marker;
    if (marker == kNowhere) return {Change::driver, Unread::neither};

    const auto drivers_equal =
        same(suite_reader, division + width, common_reader, marker + width, std::nullopt, unread);
    if (!drivers_equal) return {Change::none, unread};
    if (!*drivers_equal) return {Change::driver, Unread::neither};
    if (division != marker) return {Change::configuration, Unread::neither};
    const auto reports_equal = same(suite_reader, 0, common_reader, 0,
                                    static_cast<unsigned long long>(division), unread);
    if (!reports_equal) return {Change::none, unread};
    return {*reports_equal ? Change::none : Change::configuration, Unread::neither};
}

Change compare_snapshots(std::string_view suite_text, std::string_view common_text,
                         std::string_view suite) {
    auto source = [](std::string_view text) {
        return [text](unsigned long long offset, std::span<unsigned char> out) {
            if (offset >= text.size()) return 0L;
            const std::size_t n = std::min<std::size_t>(out.size(), text.size() - offset);
            std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
            return static_cast<long>(n);
        };
    };
    // Texts in memory need no pieces larger than themselves.
    const std::size_t piece =
        std::clamp<std::size_t>(std::max(suite_text.size(), common_text.size()), 1, kComparePiece);
    return compare_snapshot_sources(source(suite_text), source(common_text), suite, piece).change;
}

namespace {

enum Result {
    kTakeOver = 0,
    kNoJournal = 3,
    kReaderFailed = 4,
    kCopyUnopened = 5,
    kNotAll = 6,
    kSuiteNotSealed = 7,
    kSuiteCopyUnopened = 8,
    kCommonNotSealed = 9,
    kCommonCopyUnopened = 10,
    kChangeReported = 11,
};

// A file of the kit's that the check clears.
constexpr const char* kKitTemp = "/tmp/._tmp";

struct CheckPaths {
    std::string journal;
    std::string reader;
    SnapshotPaths suite;
    SnapshotPaths common;
};

// All or none: the journal path is the longest of them, so the others fit
// wherever it does, and a refusal means that the journal cannot be named.
std::optional<CheckPaths> check_paths(std::string_view root, std::string_view suite) {
    auto journal = bounded_path({root, "/", suite, "/results/0001e/journal"});
    if (!journal) return std::nullopt;
    return CheckPaths{std::move(*journal), bounded_path({root, "/common/bin/unc_read"}).value(),
                      snapshot_paths(root, suite).value(), snapshot_paths(root, kCommonDir).value()};
}

// The text is put together on the stack, so that a check out of memory
// still shows its gate's message; only a suite name of the caller's too
// long for that room needs the heap.
void say(Widget parent, std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (auto p : pieces) size += p.size();
    std::array<char, 512> room;
    std::string heap;
    char* text = room.data();
    if (size >= room.size()) {
        heap.resize(size);
        text = heap.data();
    }
    char* end = text;
    for (auto p : pieces) end = std::copy(p.begin(), p.end(), end);
    *end = '\0';
    warnmes(parent, 0, text);
}

// Whether the first line that names the scenario holds "all". A journal
// without any such line was not shown to have run "all".
bool scenario_is_all(int fd) {
    std::array<char, kLineBuffer> buffer;
    LineReader lines(fd, buffer);
    while (auto piece = lines.next()) {
        // The line is a C string to the kit: a NUL byte ends it.
        const std::string_view line = up_to_nul(*piece);
        if (line.find("TEST_SCENARIO") != std::string_view::npos)
            return line.find("all") != std::string_view::npos;
    }
    return false;
}

bool reports_configuration_changes(std::string_view suite) {
    return suite == "cdrom" || suite == "tape" || suite == "hd" || suite == "pdiext";
}

// The gate being passed: its result, and the path that its message names,
// so that the message can be shown also when an exception ends the check
// there. The path's room is taken when the check starts, so that naming a
// path of the kit's never allocates.
struct Gate {
    int result = kNoJournal;
    std::string path;

    void pass(int gate) { result = gate; }
    void pass(int gate, const std::string& shown) {
        result = gate;
        path.assign(shown);
    }
};

// Shows the message of the gate that failed and gives its result. A
// comparison that cannot be made at all tells the user, as a changed driver
// does, that everything must be run again.
int refuse(Widget parent, std::string_view display, const char* suite, const Gate& gate) {
    switch (gate.result) {
    case kNoJournal:
        say(parent, {"There are no results for the ", display,
                     " tests.\nRun the tests to create valid results."});
        break;
    case kReaderFailed:
        say(parent, {"Could not read the results file for the ", display,
                     " tests.\nRun the tests to create valid results."});
        break;
    case kNotAll:
        say(parent, {"The scenario \"all\" was not run for the ", display,
                     " tests.\nPlease run the tests with the \"all\" scenario and then Update."});
        break;
    case kSuiteNotSealed:
        say(parent, {"The ", display, " tests have not been run!"});
        break;
    case kCopyUnopened:
    case kSuiteCopyUnopened:
    case kCommonCopyUnopened:
        warnmes(parent, 9995, gate.path.c_str());
        break;
    case kCommonNotSealed:
        warnmes(parent, 9996, gate.path.c_str());
        break;
    default:  // kChangeReported, the last gate
        warnmes(parent, 9997, suite);
        break;
    }
    return gate.result;
}

// Runs the check; `gate` holds the gate being passed, whose result and
// message are also the check's when an exception ends it there.
int check(Widget parent, std::string_view display, const char* root, const char* suite,
          char* journal_out, Gate& gate) {
    // Without a root, a suite or a buffer for the journal's path there is no
    // journal to find, and nothing is touched.
    gate.pass(kNoJournal);
    if (root == nullptr || suite == nullptr || journal_out == nullptr)
        return refuse(parent, display, suite, gate);
    gate.path.reserve(kMaxPath + 1);

    // A journal that cannot even be named does not exist. Nor does one that
    // is no regular file: the reader would wait on a FIFO for ever.
    auto paths = check_paths(root, suite);
    if (!paths || !is_regular_file(paths->journal)) {
        remove_file(kKitTemp);
        return refuse(parent, display, suite, gate);
    }
    remove_file(kKitTemp);
    std::memcpy(journal_out, paths->journal.c_str(), paths->journal.size() + 1);

    // The journal copy is a fresh private file, so that no planted link or
    // another check's copy is read or overwritten.
    gate.pass(kReaderFailed);
    auto copy = create_private_temp("resfile", [&](const std::string& path) {
        return KitCommand("").arg(paths->reader).arg(paths->journal).arg(path).run();
    }, Filler::command);
    if (!copy) return refuse(parent, display, suite, gate);

    gate.pass(kCopyUnopened, copy->path());
    Fd fd = open_for_reading(copy->path());
    if (!fd) return refuse(parent, display, suite, gate);
    gate.pass(kNotAll);
    const bool all = scenario_is_all(fd.get());
    fd.close();
    copy.reset();
    if (!all) return refuse(parent, display, suite, gate);

    // The plain copies are private, so that a capture's report or a
    // stamping's copy at the kit's fixed names is neither read nor removed;
    // the lock keeps a stamping from being seen half done. A suite snapshot
    // that stays locked cannot be read, as one that is missing. The common
    // snapshot is only ever replaced whole and needs no lock.
    gate.pass(kSuiteNotSealed);
    auto suite_copy = [&]() -> std::optional<RemoveOnExit> {
        auto lock = RootLock::acquire(root);
        if (!lock) return std::nullopt;
        return unseal_to_private_copy(paths->suite.sealed, "suite-hbainfo");
    }();
    if (!suite_copy) return refuse(parent, display, suite, gate);
    gate.pass(kSuiteCopyUnopened, suite_copy->path());
    Fd suite_text = open_for_reading(suite_copy->path());
    if (!suite_text) return refuse(parent, display, suite, gate);

    gate.pass(kCommonNotSealed, paths->common.sealed);
    auto common_copy = unseal_to_private_copy(paths->common.sealed, "common-hbainfo");
    if (!common_copy) return refuse(parent, display, suite, gate);
    gate.pass(kCommonCopyUnopened, common_copy->path());
    Fd common_text = open_for_reading(common_copy->path());
    if (!common_text) return refuse(parent, display, suite, gate);

    // Each copy is read to the length it had when opened; one that cannot
    // be read that far is one that cannot be opened.
    gate.pass(kChangeReported);
    SizedReader suite_reader(suite_text.get()), common_reader(common_text.get());
    auto source = [](SizedReader& reader) {
        return [&reader](unsigned long long offset, std::span<unsigned char> out) {
            return reader.read_at(offset, out);
        };
    };
    const Comparison comparison =
        compare_snapshot_sources(source(suite_reader), source(common_reader), suite);
    if (comparison.unread == Unread::suite) {
        gate.pass(kSuiteCopyUnopened, suite_copy->path());
        return refuse(parent, display, suite, gate);
    }
    if (comparison.unread == Unread::common) {
        gate.pass(kCommonCopyUnopened, common_copy->path());
        return refuse(parent, display, suite, gate);
    }
    if (comparison.change == Change::driver) {
        warnmes(parent, 9997, suite);
        return kChangeReported;
    }
    if (comparison.change == Change::configuration && reports_configuration_changes(suite)) {
        warnmes(parent, 9998, suite);
        return kChangeReported;
    }
    return kTakeOver;
}

}  // namespace
}  // namespace davo::snapshot

extern "C" DAVO_API int sysfilechk(Widget parent, const char* root, const char* suite,
                                   char* journal) {
    constexpr int kThrown = -1;
    davo::snapshot::Gate gate;
    const std::string_view display = davo::display_name(suite ? suite : "");
    int result = davo::guarded(
        kThrown, [&] { return davo::snapshot::check(parent, display, root, suite, journal, gate); });
    if (result != kThrown) return result;
    // The gate's message, unless it cannot be made either.
    return davo::guarded(gate.result,
                         [&] { return davo::snapshot::refuse(parent, display, suite, gate); });
}
