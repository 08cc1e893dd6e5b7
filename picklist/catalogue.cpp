// Catalogue files: one record a line, fields split by the byte 0xB3, read
// into the item chain and shown as list entries.
#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include <Xm/List.h>

#include "host/file_io.hpp"
#include "picklist/picklist.hpp"

namespace davo::picklist {

ListItem::~ListItem() {
    std::unique_ptr<ListItem> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

namespace {

constexpr char kSeparator = '\xB3';
constexpr std::size_t kNameColumns = 22;
// Each call that adds entries costs the list time in proportion to the
// entries it already holds, so the batches double in size: a handful of
// calls for a list of any length.
constexpr std::size_t kFirstBatch = 1024;

// Hands out the lines of an open file as fgets() into a kLineBuffer-byte
// buffer would: a line longer than that comes out in pieces.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buffer_(256 * 1024) {}

    std::optional<std::string_view> next() {
        if (end_ - begin_ < kLineBuffer - 1 && !at_end_) refill();
        if (begin_ == end_) return std::nullopt;
        std::size_t take = std::min(end_ - begin_, kLineBuffer - 1);
        const char* start = buffer_.data() + begin_;
        if (const void* lf = std::memchr(start, '\n', take))
            take = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
        begin_ += take;
        return std::string_view(start, take);
    }

    // `text`, a part of the last line, up to its first NUL byte. NUL bytes
    // are rare, so the buffer is searched for them once, not line by line.
    std::string_view up_to_nul(std::string_view text) {
        std::size_t at = static_cast<std::size_t>(text.data() - buffer_.data());
        if (first_nul_ < at) first_nul_ = find_nul(at);
        if (first_nul_ >= at + text.size()) return text;
        return text.substr(0, first_nul_ - at);
    }

private:
    // A short read or a read error ends the file, as it ends fgets().
    void refill() {
        std::copy(buffer_.begin() + static_cast<long>(begin_),
                  buffer_.begin() + static_cast<long>(end_), buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
        auto room = std::span(reinterpret_cast<unsigned char*>(buffer_.data()) + end_,
                              buffer_.size() - end_);
        long n = read_up_to(fd_, room);
        if (n > 0) end_ += static_cast<std::size_t>(n);
        if (n < static_cast<long>(room.size())) at_end_ = true;
        first_nul_ = find_nul(0);
    }

    // The offset of the first NUL byte in the buffer from `from`, or the end.
    std::size_t find_nul(std::size_t from) const {
        const void* nul = std::memchr(buffer_.data() + from, '\0', end_ - from);
        return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data())
                   : end_;
    }

    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    std::size_t first_nul_ = 0;
    bool at_end_ = false;
};

// The text part of the content of a field: up to the CR that ends a record.
std::string_view before_cr(std::string_view s) { return s.substr(0, s.find('\r')); }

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
    switch (layout) {
        case Layout::company:
            item.name = copy(f[2]);
            item.label = copy(f[3]);
            break;
        case Layout::lan_card:
            item.label = copy(f[2]);
            break;
        case Layout::coded:
            item.label = copy(f[2]);
            item.fourth = copy(f[3]);
            item.fifth = copy(f[4]);
            break;
    }
}

}  // namespace

Layout layout_of(int code) {
    if (code == '1') return Layout::company;
    if (code == '2') return Layout::lan_card;
    return Layout::coded;
}

std::optional<RecordFields> split_record(std::string_view line, int code) {
    if (line.empty() || line == "\r") return std::nullopt;
    Layout layout = layout_of(code);
    std::string_view rest = line;
    if (layout == Layout::coded) {
        std::size_t colon = line.find(':');
        std::string_view prefix = line.substr(0, colon);
        if (prefix.empty() || static_cast<unsigned char>(prefix.front()) != code)
            return std::nullopt;
        rest = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    }
    RecordFields r;
    r.count = layout == Layout::company ? 4 : layout == Layout::lan_card ? 3 : 5;
    // Records are short: one pass over the bytes finds the separators.
    std::size_t k = 0, start = 0;
    for (std::size_t i = 0; i < rest.size() && k + 1 < r.count; ++i) {
        if (rest[i] == kSeparator) {
            r.field[k++] = rest.substr(start, i - start);
            start = i + 1;
        }
    }
    // The last field takes the rest, surplus separators included; with too
    // few separators the field they leave off at does, and the fields after
    // it stay empty.
    r.field[k] = before_cr(rest.substr(std::min(start, rest.size())));
    return r;
}

std::string entry_text(const ListItem& item, int code) {
    std::string_view label = item.label ? item.label : "";
    if (layout_of(code) != Layout::company) return std::string(label);
    std::string text = item.name ? item.name : "";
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
    } catch (const std::bad_alloc&) {
        return 12;
    }
}

int read_catalogue(int fd, int code) {
    try {
        LineReader lines(fd);
        Layout layout = layout_of(code);
        ListItem* tail = nullptr;
        int next_position = 1;
        while (auto raw = lines.next()) {
            std::string_view line = *raw;
            if (line.front() == '*') continue;
            line.remove_suffix(1);
            // The record is a C string: a NUL byte ends it.
            line = lines.up_to_nul(line);
            auto fields = split_record(line, code);
            if (!fields) continue;
            if (mallocList(tail, next_position) != 0) return 12;
            fill_item(*tail, *fields, layout);
            ++next_position;
        }
        return 0;
    } catch (const std::bad_alloc&) {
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
    for (XmString s : pending_) XmStringFree(s);
}

void EntryBatch::add(const char* text, int position) {
    if (!pending_.empty() && (pending_.size() == batch_size_ ||
                              position != first_position_ + static_cast<int>(pending_.size())))
        flush();
    if (pending_.empty()) {
        first_position_ = position;
        pending_.reserve(batch_size_);
    }
    // XmStringCreate only reads the text it is given.
    pending_.push_back(
        XmStringCreate(const_cast<char*>(text), const_cast<char*>(XmSTRING_DEFAULT_CHARSET)));
}

void EntryBatch::flush() {
    if (pending_.empty()) return;
    XmListAddItemsUnselected(list_, pending_.data(), static_cast<int>(pending_.size()),
                             first_position_);
    for (XmString s : pending_) XmStringFree(s);
    pending_.clear();
    batch_size_ *= 2;
}

void CreateEntry(EntryBatch& batch, const ListItem& item, int position) {
    // Only a company entry is composed; the others show the label as it is.
    if (layout_of(type) != Layout::company) {
        batch.add(item.label ? item.label : "", position);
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
    } catch (const std::bad_alloc&) {
        return 12;
    }
}

}  // namespace davo::picklist
