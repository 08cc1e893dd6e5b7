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

    // The verdict follows the first difference once the stamp is the marker
    // again: none, or a driver after the stamp's offset, or the report. A
    // text without the stamp is judged by its first marker, if it has one.
    std::string restored(suite_text);
    std::size_t stamp_at = restored.find(stamp);
    if (stamp_at == std::string::npos)
        stamp_at = std::min(restored.find(kMarker), restored.size());
    else
        restored.replace(stamp_at, kMarker.size(), kMarker);
    const auto [at, _] =
        std::mismatch(restored.begin(), restored.end(), common_text.begin(), common_text.end());
    const auto first = static_cast<std::size_t>(at - restored.begin());
    const Change change = compare_snapshots(suite_text, common_text, suite);
    if (restored == common_text)
        require(change == Change::none);
    else
        require(change == (first > stamp_at ? Change::driver : Change::configuration));

    // Read in small pieces, with the stamp or a difference split between
    // them, the texts give the same verdict.
    auto source = [](std::string_view text) {
        return [text](std::span<unsigned char> out) mutable {
            const std::size_t n = std::min(out.size(), text.size());
            std::copy_n(text.begin(), n, out.begin());
            text.remove_prefix(n);
            return static_cast<long>(n);
        };
    };
    const std::size_t piece = 1 + data[0] / std::size(kSuites) % 16;
    require(davo::snapshot::compare_snapshot_sources(source(suite_text), source(common_text), suite,
                                                     piece)
                .change == change);

    // A text compared with itself is unchanged, unless it holds the stamp.
    const bool holds_stamp = common_text.find(stamp) != std::string_view::npos;
    require((compare_snapshots(common_text, common_text, suite) == Change::none) == !holds_stamp);

    // The common text stamped for the suite is the same snapshot; a line
    // more in the common text is a changed driver; a changed byte before
    // the stamp is a changed configuration.
    const std::size_t marker = common_text.find(kMarker);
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
        require(compare_snapshots(stamped, changed, suite) == Change::configuration);
    }
    return 0;
}
