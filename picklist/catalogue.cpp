// Catalogue files: one record a line, fields split by the byte 0xB3, read
// into the item chain and shown as list entries.
#include <algorithm>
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
constexpr std::size_t kEntriesPerBatch = 4096;

// Hands out the lines of an open file as fgets() into a kLineBuffer-byte
// buffer would: a line longer than that comes out in pieces.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buffer_(64 * 1024) {}

    std::optional<std::string_view> next() {
        if (end_ - begin_ < kLineBuffer - 1 && !at_end_) refill();
        if (begin_ == end_) return std::nullopt;
        std::size_t take = std::min(end_ - begin_, kLineBuffer - 1);
        const char* start = buffer_.data() + begin_;
        const char* lf = std::find(start, start + take, '\n');
        if (lf != start + take) take = static_cast<std::size_t>(lf - start) + 1;
        begin_ += take;
        return std::string_view(start, take);
    }

private:
    // A short read or a read error ends the file, as it ends fgets().
    void refill() {
        std::copy(buffer_.begin() + static_cast<long>(begin_), buffer_.begin() + static_cast<long>(end_),
                  buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
        auto room = std::span(reinterpret_cast<unsigned char*>(buffer_.data()) + end_,
                              buffer_.size() - end_);
        long n = read_up_to(fd_, room);
        if (n > 0) end_ += static_cast<std::size_t>(n);
        if (n < static_cast<long>(room.size())) at_end_ = true;
    }

    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool at_end_ = false;
};

// The text part of the content of a field: up to the CR that ends a record.
std::string_view before_cr(std::string_view s) { return s.substr(0, s.find('\r')); }

void fill_item(ListItem& item, const RecordFields& r, Layout layout) {
    const auto& f = r.field;
    item.first = f[0];
    item.second = f[1];
    switch (layout) {
    case Layout::company:
        item.name = std::string(f[2]);
        item.label = f[3];
        break;
    case Layout::lan_card:
        item.label = f[2];
        break;
    case Layout::coded:
        item.label = f[2];
        item.fourth = std::string(f[3]);
        item.fifth = std::string(f[4]);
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
        if (prefix.empty() || static_cast<unsigned char>(prefix.front()) != code) return std::nullopt;
        rest = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    }
    RecordFields r;
    r.count = layout == Layout::company ? 4 : layout == Layout::lan_card ? 3 : 5;
    for (std::size_t i = 0; i + 1 < r.count; ++i) {
        std::size_t sep = rest.find(kSeparator);
        if (sep == std::string_view::npos) {
            // Too few separators: this field runs to the record's end and
            // the fields after it stay empty.
            r.field[i] = before_cr(rest);
            return r;
        }
        r.field[i] = rest.substr(0, sep);
        rest.remove_prefix(sep + 1);
    }
    // The last field takes the rest, surplus separators included.
    r.field[r.count - 1] = before_cr(rest);
    return r;
}

std::string entry_text(const ListItem& item, int code) {
    if (layout_of(code) != Layout::company) return item.label;
    std::string text = item.name.value_or("");
    if (text.size() < kNameColumns) text.resize(kNameColumns, ' ');
    text += item.label;
    return text;
}

int mallocList(ListItem*& tail, int position) {
    try {
        if (position == 1) {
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

int read_catalogue(int fd, int code, const ItemSink& on_item) {
    try {
        LineReader lines(fd);
        Layout layout = layout_of(code);
        ListItem* tail = nullptr;
        int next_position = 1;
        while (auto raw = lines.next()) {
            // The record is a C string: a NUL byte ends it.
            std::string_view line = raw->substr(0, raw->find('\0'));
            if (line.empty() || line.front() == '*') continue;
            line.remove_suffix(1);
            auto fields = split_record(line, code);
            if (!fields) continue;
            if (mallocList(tail, next_position) != 0) return 12;
            fill_item(*tail, *fields, layout);
            if (on_item) on_item(*tail, next_position);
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

EntryBatch::~EntryBatch() {
    for (XmString s : pending_) XmStringFree(s);
}

void EntryBatch::add(char* text, int position) {
    if (!pending_.empty() &&
        (pending_.size() == kEntriesPerBatch ||
         position != first_position_ + static_cast<int>(pending_.size())))
        flush();
    if (pending_.empty()) {
        first_position_ = position;
        pending_.reserve(kEntriesPerBatch);
    }
    pending_.push_back(XmStringCreate(text, const_cast<char*>(XmSTRING_DEFAULT_CHARSET)));
}

void EntryBatch::flush() {
    if (pending_.empty()) return;
    XmListAddItemsUnselected(list_, pending_.data(), static_cast<int>(pending_.size()),
                             first_position_);
    for (XmString s : pending_) XmStringFree(s);
    pending_.clear();
}

void CreateEntry(EntryBatch& batch, const ListItem& item, int position) {
    std::string text = entry_text(item, type);
    batch.add(text.data(), position);
}

int AddItemsToList(Widget list, int fd, int code) {
    EntryBatch batch(list);
    int result = read_catalogue(
        fd, code, [&](const ListItem& item, int position) { CreateEntry(batch, item, position); });
    if (result == 0) batch.flush();
    return result;
}

}  // namespace davo::picklist
