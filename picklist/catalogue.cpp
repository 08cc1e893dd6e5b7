// Catalogue files: one record a line, fields split by the byte 0xB3, read
// into the item chain and shown as list entries.
#include <algorithm>
#include <cstring>
#include <span>

#include <Xm/List.h>

#include "host/file_io.hpp"
#include "host/line_reader.hpp"
#include "picklist/motif_strings.hpp"
#include "picklist/picklist.hpp"

namespace davo::picklist {

ListItem::~ListItem() {
    std::unique_ptr<ListItem> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

namespace {

constexpr std::size_t kNameColumns = 22;
// Each call that adds entries costs the list time in proportion to the
// entries it already holds, so the batches double in size: a handful of
// calls for a list of any length.
constexpr std::size_t kFirstBatch = 1024;

// Catalogues can be large: a big buffer takes them in few reads.
constexpr std::size_t kReadBuffer = 256 * 1024;

// Copies the fields into one block owned by the node, each with its NUL.
void fill_item(ListItem& item, const RecordFields& r, Layout layout) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < r.count; ++i) total += r.field[i].size() + 1;
    item.texts = std::make_unique_for_overwrite<char[]>(total);
    char* out = item.texts.get();
    auto copy = [&](std::string_view field) {
        const char* text = out;
        out = std::copy(field.begin(), field.end(), out);
        *out++ = '\0';
        return text;
    };
    const auto& f = r.field;
    item.first = copy(f[0]);
    item.second = copy(f[1]);
    if (layout == Layout::company) {
        item.name = copy(f[2]);
        item.label = copy(f[3]);
        return;
    }
    item.label = copy(f[2]);
    if (layout == Layout::coded) {
        item.fourth = copy(f[3]);
        item.fifth = copy(f[4]);
    }
}

}  // namespace

std::string entry_text(const ListItem& item, int code) {
    std::string_view label = item.label;
    if (layout_of(code) != Layout::company) return std::string(label);
    std::string text = item.name;
    if (text.size() < kNameColumns) text.resize(kNameColumns, ' ');
    text += label;
    return text;
}

int mallocList(ListItem*& tail, int position) {
    try {
        if (position == 1) {
            // Whatever chain was left goes first, so that a failure here
            // leaves LItem null.
            LItem.reset();
            LItem = std::make_unique<ListItem>();
            tail = LItem.get();
        } else {
            tail->next = std::make_unique<ListItem>();
            tail->next->prev = tail;
            tail = tail->next.get();
        }
        return 0;
    } catch (...) {  // only the allocation can fail
        return 12;
    }
}

int read_catalogue(int fd, int code) {
    try {
        std::vector<char> buffer(kReadBuffer);
        LineReader lines(fd, buffer);
        Layout layout = layout_of(code);
        ListItem* tail = nullptr;
        int next_position = 1;
        // A line longer than the reader's buffer comes in pieces: the first
        // makes its row, and the rest of the line, which would make rows that
        // show and write nothing of their record, is dropped.
        bool rest_of_line = false;
        while (auto raw = lines.next()) {
            std::string_view line = *raw;
            const bool continued = rest_of_line;
            rest_of_line = line.back() != '\n';
            if (continued || line.front() == '*') continue;
            line.remove_suffix(1);
            // The record is a C string: a NUL byte ends it.
            line = line.substr(0, line.find('\0'));
            auto fields = split_record(line, code);
            if (!fields) continue;
            if (mallocList(tail, next_position) != 0) return 12;
            fill_item(*tail, *fields, layout);
            ++next_position;
        }
        return 0;
    } catch (...) {  // only the allocations can fail
        return 12;
    }
}

void freeall() { LItem.reset(); }

ListItem* item_at(int pos) {
    ListItem* item = LItem.get();
    for (int i = 1; i < pos && item; ++i) item = item->next.get();
    return item;
}

EntryBatch::EntryBatch(Widget list) : list_(list), batch_size_(kFirstBatch) {}

EntryBatch::~EntryBatch() {
    for (XmString s : pending_) xm::free_string(s);
}

void EntryBatch::add(const char* text, int position) {
    if (pending_.size() == batch_size_) flush();
    if (pending_.empty()) {
        first_position_ = position;
        pending_.reserve(batch_size_);
    }
    pending_.push_back(xm::make_string(text));
}

void EntryBatch::flush() {
    if (pending_.empty()) return;
    XmListAddItemsUnselected(list_, pending_.data(), static_cast<int>(pending_.size()),
                             first_position_);
    for (XmString s : pending_) xm::free_string(s);
    pending_.clear();
    batch_size_ *= 2;
}

void CreateEntry(EntryBatch& batch, const ListItem& item, int position) {
    // Only a company entry is composed; the others show the label as it is.
    if (layout_of(type) != Layout::company) {
        batch.add(item.label, position);
        return;
    }
    std::string text = entry_text(item, type);
    batch.add(text.c_str(), position);
}

// The chain is read whole before the list gets its entries: the compound
// strings of a batch are then made in one run, as the list then reads them.
int AddItemsToList(Widget list, int fd, int code) {
    if (int failed = read_catalogue(fd, code); failed != 0) return failed;
    try {
        EntryBatch batch(list);
        int position = 1;
        for (const ListItem* item = LItem.get(); item; item = item->next.get())
            CreateEntry(batch, *item, position++);
        batch.flush();
        return 0;
    } catch (...) {  // only the allocations can fail
        return 12;
    }
}

}  // namespace davo::picklist
