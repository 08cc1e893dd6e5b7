// The catalogue reader on arbitrary bytes: the first input byte picks the
// type code, the rest is the catalogue. The chain it builds has one node per
// taken line at most, its links agree, every node has the members of its
// layout and no others, and freeing it leaves nothing.
#include <cstdlib>
#include <string_view>

#include "fuzz_files.hpp"
#include "host/file_io.hpp"
#include "host/line_reader.hpp"
#include "picklist/picklist.hpp"

namespace pl = davo::picklist;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

int type_code(std::uint8_t selector) {
    static constexpr int kCodes[] = {'1', '2', 'A', 'G', 'T', '3', 0x7F};
    return selector < 0xC0 ? kCodes[selector % 7] : selector;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::string path = fuzz_files::path("catalogue");
    const int code = type_code(data[0]);
    fuzz_files::write(path, data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    davo::Fd fd = davo::open_for_reading(path);
    require(static_cast<bool>(fd));
    pl::type = code;
    require(pl::read_catalogue(fd.get(), code) == 0);

    const pl::Layout layout = pl::layout_of(code);
    std::size_t nodes = 0;
    const pl::ListItem* prev = nullptr;
    for (const pl::ListItem* item = pl::LItem.get(); item; item = item->next.get()) {
        ++nodes;
        require(item->prev == prev);
        require(pl::item_at(static_cast<int>(nodes)) == item);
        require(item->first && item->second && item->label);
        require((item->name != nullptr) == (layout == pl::Layout::company));
        require((item->fourth != nullptr) == (layout == pl::Layout::coded));
        require((item->fifth != nullptr) == (layout == pl::Layout::coded));
        const std::string entry = pl::entry_text(*item, code);
        if (layout != pl::Layout::company) require(entry == item->label);
        prev = item;
    }
    // Every node comes from a line of its own; a line can be split in two
    // where it is longer than the reader's buffer, never more often.
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    require(nodes <= lines + text.size() / (davo::kLineBuffer - 1));
    pl::freeall();
    require(!pl::LItem);
    return 0;
}
