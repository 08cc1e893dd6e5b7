#include "catalogue_lint.hpp"

#include <array>
#include <algorithm>
#include <ostream>
#include <span>

#include "scoped.hpp"

namespace kithost {

namespace {

using davo::picklist::kSeparator;
constexpr std::size_t kLineRoom = 8191;  // an 8192-byte buffer with its NUL
constexpr std::size_t kEntryRoom = 267;
constexpr std::size_t kNamePad = 22;

// Room of F1 .. Fn for each layout.
constexpr std::array<std::size_t, 4> kCompanyRoom = {35, 527, 527, 555};
constexpr std::array<std::size_t, 3> kLanCardRoom = {35, 527, 555};
constexpr std::array<std::size_t, 5> kCodedRoom = {35, 527, 555, 527, 4095};
constexpr std::size_t kPrefixRoom = 527;

// The tables are indexed by field position, so each needs at least as many entries as the splitter
// can report present for that layout. The coded case leaves the switch so that the function still
// returns a table at its end.
std::span<const std::size_t> rooms(Layout layout) {
    switch (layout) {
    case Layout::company: return kCompanyRoom;
    case Layout::lan_card: return kLanCardRoom;
    case Layout::coded: break;
    }
    return kCodedRoom;
}

std::string field_name(std::size_t i) { return "field " + std::to_string(i + 1); }

std::string overlong(std::string_view what, std::size_t length, std::size_t room) {
    return std::string(what) + " has " + std::to_string(length) + " characters, room for " + std::to_string(room);
}

// Splits `rest` into the layout's fields as the pick-list does and notes
// what is wrong with them.
davo::picklist::RecordFields check_fields(std::string_view rest, Layout layout,
                                          std::vector<std::string>& problems) {
    auto room = rooms(layout);
    auto r = davo::picklist::split_fields(rest, layout);
    for (std::size_t i = 0; i < r.present; ++i) {
        if (r.field[i].empty())
            problems.push_back(field_name(i) + " empty");
        else if (r.field[i].size() > room[i])
            problems.push_back(overlong(field_name(i), r.field[i].size(), room[i]));
    }
    // With a count of 4, three fields present gives "field 4 missing" and two give "fields 3 to 4
    // missing".
    if (r.present + 1 == r.count)
        problems.push_back(field_name(r.present) + " missing");
    else if (r.present < r.count)
        problems.push_back("fields " + std::to_string(r.present + 1) + " to " + std::to_string(r.count) +
                           " missing");
    return r;
}

// One line as the reader takes it: up to and including its LF, at most
// kLineRoom bytes.
struct Piece {
    std::string_view text;
    bool has_lf;
};

class LineReader {
public:
    explicit LineReader(std::string_view content) : rest_(content) {}
    std::optional<Piece> next() {
        if (rest_.empty()) return std::nullopt;
        std::size_t lf = rest_.find('\n');
        std::size_t n = lf == std::string_view::npos ? rest_.size() : lf + 1;
        // The LF counts towards the limit: a line of 8191 bytes with its LF stays whole, while one
        // of 9000 bytes comes out as pieces of 8191 and 809.
        n = std::min(n, kLineRoom);
        Piece p{rest_.substr(0, n), rest_[n - 1] == '\n'};
        rest_.remove_prefix(n);
        return p;
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

}  // namespace

Layout guess_layout(std::string_view content) {
    LineReader reader(content);
    while (auto piece = reader.next()) {
        std::string_view line = piece->text;
        if (!line.empty() && line[0] == '*') continue;
        // Without a separator the whole line is searched for the colon. A blank line is not
        // skipped here: it has no colon and one field, so it settles the guess as LAN card.
        std::string_view first = line.substr(0, line.find(kSeparator));
        if (first.find(':') != std::string_view::npos) return Layout::coded;
        std::size_t fields = 1;
        for (char c : line) fields += c == kSeparator;
        return fields >= kCompanyRoom.size() ? Layout::company : Layout::lan_card;
    }
    return Layout::lan_card;
}

LintReport lint_catalogue(std::string_view content, std::optional<char> type) {
    LintReport report;
    report.layout = type ? davo::picklist::layout_of(*type) : guess_layout(content);
    LineReader reader(content);
    std::size_t line_no = 1;
    bool continuing = false;  // the previous piece was cut off at kLineRoom
    while (auto piece = reader.next()) {
        const std::size_t this_line = line_no;
        if (piece->has_lf) line_no++;
        const bool cut = !piece->has_lf && piece->text.size() == kLineRoom && !reader.done();
        const bool was_continuing = continuing;
        continuing = cut;
        if (was_continuing) continue;  // already reported with its first part

        // The reader drops the rest of a cut line, a comment's with it.
        std::string_view text = piece->text;
        if (text[0] == '*') continue;
        std::vector<std::string> problems;
        if (cut)
            problems.push_back("longer than " + std::to_string(kLineRoom) +
                               " bytes: the reader drops the rest of the line");
        else if (!piece->has_lf)
            problems.push_back("no line feed at its end: the reader drops its last character");
        text.remove_suffix(1);
        std::string_view rest = text;
        bool splittable = true;
        if (report.layout == Layout::coded) {
            std::size_t colon = text.find(':');
            if (colon == std::string_view::npos) {
                problems.push_back("no prefix (no colon): the list it belongs to is undefined");
                splittable = false;
            } else if (colon == 0) {
                problems.push_back("empty prefix: the list it belongs to is undefined");
                rest = text.substr(1);
            } else {
                if (type && text[0] != *type) continue;  // another list's record
                if (colon > kPrefixRoom) problems.push_back(overlong("prefix", colon, kPrefixRoom));
                rest = text.substr(colon + 1);
            }
        }
        if (splittable) {
            auto fields = check_fields(rest, report.layout, problems);
            if (report.layout == Layout::company && fields.present == fields.count) {
                std::size_t entry = std::max(fields.field[2].size(), kNamePad) + fields.field[3].size();
                if (entry > kEntryRoom) problems.push_back(overlong("the list entry", entry, kEntryRoom));
            }
        }
        report.records++;
        if (!problems.empty()) report.findings.push_back({this_line, std::move(problems)});
    }
    return report;
}

int lint_file(const std::string& path, std::optional<char> type, std::ostream& out) {
    auto content = read_file(path);
    if (!content) throw Failure(1, "cannot read " + path);
    LintReport report = lint_catalogue(*content, type);
    for (const auto& f : report.findings) {
        out << path << ':' << f.line << ':';
        for (std::size_t i = 0; i < f.problems.size(); ++i) out << (i ? "; " : " ") << f.problems[i];
        out << '\n';
    }
    // Indexed by the layout's numeric value, so the names must keep the order of the Layout
    // enumerators.
    static constexpr std::array<const char*, 3> kNames = {"company records", "LAN card records", "coded records"};
    out << path << ": " << report.records << " records checked as "
        << kNames[static_cast<std::size_t>(report.layout)];
    if (type)
        out << " of type " << *type;
    else if (report.layout == Layout::coded)
        out << " of every list";
    out << ", " << report.findings.size() << " with problems\n";
    return report.findings.empty() ? 0 : 1;
}

}  // namespace kithost
