// The configuration check's comparison of two arbitrary snapshot texts.
// Input: one byte that picks the suite, then the suite's text up to the first
// 0xFF byte, then the common text.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "snapshot/snapshot.hpp"

namespace {

using davo::snapshot::Change;
using davo::snapshot::compare_snapshots;

constexpr std::string_view kSuites[] = {"cdrom",  "fdd",     "hd",    "tape",
                                        "pdiext", "precert", "mtest", "pdiextra"};
constexpr std::string_view kMarker = "SYSTEM_";

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view suite = kSuites[data[0] % std::size(kSuites)];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = std::min(rest.find('\xFF'), rest.size());
    const std::string_view suite_text = rest.substr(0, split);
    const std::string_view common_text = rest.substr(std::min(split + 1, rest.size()));
    const std::string stamp = davo::snapshot::suite_stamp(suite);

    // The suite's text is divided at its stamp, else at its first marker;
    // the common text at its first marker. Different driver lines after the
    // divisions are a changed driver whatever the reports hold; a text that
    // cannot be divided makes any difference a driver's.
    const std::size_t stamp_at = suite_text.find(stamp);
    const std::size_t division =
        stamp_at != std::string_view::npos ? stamp_at : suite_text.find(kMarker);
    const std::size_t marker_at = common_text.find(kMarker);
    // The texts as compared: the suite's with its stamp turned back.
    std::string restored(suite_text);
    if (stamp_at != std::string_view::npos) restored.replace(stamp_at, kMarker.size(), kMarker);
    Change expected = Change::none;
    if (division == std::string_view::npos || marker_at == std::string_view::npos) {
        if (restored != common_text) expected = Change::driver;
    } else if (suite_text.substr(division + kMarker.size()) !=
               common_text.substr(marker_at + kMarker.size())) {
        expected = Change::driver;
    } else if (suite_text.substr(0, division) != common_text.substr(0, marker_at)) {
        expected = Change::configuration;
    }
    const Change change = compare_snapshots(suite_text, common_text, suite);
    require(change == expected);

    // Read in small pieces, with the stamp or a difference split between
    // them, the texts give the same verdict.
    auto source = [](std::string_view text) {
        return [text](unsigned long long at, std::span<unsigned char> out) {
            if (at >= text.size()) return 0L;
            const std::size_t n = std::min<std::size_t>(out.size(), text.size() - at);
            std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
            return static_cast<long>(n);
        };
    };
    const std::size_t piece = 1 + data[0] / std::size(kSuites) % 16;
    require(davo::snapshot::compare_snapshot_sources(source(suite_text), source(common_text), suite,
                                                     piece)
                .change == change);

    // A text compared with itself is unchanged, unless a stamp in it
    // divides it elsewhere than its first marker.
    const std::size_t own_stamp = common_text.find(stamp);
    const bool divided_elsewhere = own_stamp != std::string_view::npos && own_stamp != marker_at &&
                                   stamp != kMarker;
    if (!divided_elsewhere) require(compare_snapshots(common_text, common_text, suite) == Change::none);

    // The common text stamped for the suite is the same snapshot; a line
    // more in the common text is a changed driver; a changed byte before
    // the marker that keeps its place is a changed configuration.
    const std::size_t marker = marker_at;
    if (marker == std::string_view::npos) return 0;
    std::string stamped(common_text);
    stamped.replace(marker, kMarker.size(), stamp);
    if (stamped.find(stamp) != marker) return 0;
    require(compare_snapshots(stamped, common_text, suite) == Change::none);
    require(compare_snapshots(stamped, std::string(common_text) + "1 2 /x\n", suite) ==
            Change::driver);
    if (marker > 0) {
        std::string changed(common_text);
        changed[0] = static_cast<char>(changed[0] ^ 1);
        if (changed.find(kMarker) == marker)
            require(compare_snapshots(stamped, changed, suite) == Change::configuration);
    }
    return 0;
}
