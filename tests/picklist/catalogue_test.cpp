// Reading catalogue files into the item chain, without any widget.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue_support.hpp"
#include "host/line_reader.hpp"
#include "picklist/picklist.hpp"
#include "test_files.hpp"

namespace pl = davo::picklist;
using catalogue::coded;
using catalogue::kSep;
using catalogue::OpenFile;
using catalogue::record;

namespace {

// A text member as text; a null member reads "<null>".
std::string_view str(const char* member) { return member ? member : "<null>"; }

std::string sep_joined(std::initializer_list<std::string_view> parts) { return record(parts, ""); }

struct SplitCase {
    const char* what;
    std::string line;  // its LF already dropped
    int type;
    // No value means that split_record refuses the line. That differs from a record of empty
    // fields: the line Axyz under 'A' has no colon and still gives five empty ones.
    std::optional<std::vector<std::string>> fields;
};

// Copies just the first r.count entries of the field array, so a wrong count fails the comparison
// as a wrong text does.
std::vector<std::string> fields_of(const pl::RecordFields& r) {
    return {r.field.begin(), r.field.begin() + static_cast<long>(r.count)};
}

using Fields = std::vector<std::string>;

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class SplitRecord : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRecord, GivesTheFieldsOfTheLayout) {
    const SplitCase& c = GetParam();
    auto r = pl::split_record(c.line, c.type);
    ASSERT_EQ(r.has_value(), c.fields.has_value()) << c.what;
    if (r) {
        EXPECT_EQ(fields_of(*r), *c.fields) << c.what;
    }
}

// The type sets how many fields a line gives: four for '1', three for '2', five for the coded
// lists. The last field takes what is left, so a to e under '1' end in d, separator, e; it also
// ends at a CR, so c CR xyz gives c. For a coded line the first letter of the prefix must equal
// the type: A7 counts as A, and an empty prefix is refused even for ':'.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SplitRecord,
    ::testing::Values(
        SplitCase{"company CR LF", record({"ACM", "A01", "Acme", "Acme Corporation"}, "\r"), '1',
                  Fields{"ACM", "A01", "Acme", "Acme Corporation"}},
        SplitCase{"company LF", record({"ACM", "A01", "Acme", "Acme Corporation"}, ""), '1',
                  Fields{"ACM", "A01", "Acme", "Acme Corporation"}},
        SplitCase{"company surplus field stays in label", record({"a", "b", "c", "d", "e"}, "\r"),
                  '1', Fields{"a", "b", "c", sep_joined({"d", "e"})}},
        SplitCase{"LAN card", record({"NE2000", "N1", "Novell NE2000"}, "\r"), '2',
                  Fields{"NE2000", "N1", "Novell NE2000"}},
        SplitCase{"LAN card surplus", record({"x", "y", "z", "w"}, "\r"), '2',
                  Fields{"x", "y", sep_joined({"z", "w"})}},
        SplitCase{"coded", coded("A", {"f1", "f2", "f3", "f4", "f5"}, "\r"), 'A',
                  Fields{"f1", "f2", "f3", "f4", "f5"}},
        SplitCase{"coded A7 belongs to A", coded("A7", {"1", "2", "3", "4", "5"}, "\r"), 'A',
                  Fields{"1", "2", "3", "4", "5"}},
        SplitCase{"coded G12 belongs to G", coded("G12", {"12", "IRQ12", "12", "x", "y"}, "\r"),
                  'G', Fields{"12", "IRQ12", "12", "x", "y"}},
        SplitCase{"coded G12 is not A", coded("G12", {"1", "2", "3", "4", "5"}, "\r"), 'A',
                  std::nullopt},
        SplitCase{"coded of another letter", coded("B", {"1", "2", "3", "4", "5"}, "\r"), 'A',
                  std::nullopt},
        SplitCase{"coded surplus in F5", coded("T", {"1", "2", "3", "4", "5", "6"}, "\r"), 'T',
                  Fields{"1", "2", "3", "4", sep_joined({"5", "6"})}},
        SplitCase{"prefix is part of F1 for companies", coded("G12", {"x", "y", "z", "w"}, "\r"),
                  '1', Fields{"G12:x", "y", "z", "w"}},
        SplitCase{"prefix is part of F1 for LAN cards", coded("A", {"x", "y", "z"}, "\r"), '2',
                  Fields{"A:x", "y", "z"}},
        SplitCase{"code outside the titles reads coded records",
                  coded("Z", {"1", "2", "3", "4", "5"}, "\r"), 'Z',
                  Fields{"1", "2", "3", "4", "5"}},
        SplitCase{"empty prefix belongs to no list", coded("", {"1", "2", "3", "4", "5"}, "\r"),
                  ':', std::nullopt},
        SplitCase{"blank line", "", '1', std::nullopt},
        SplitCase{"blank CR LF line", "\r", 'A', std::nullopt},
        SplitCase{"missing fields are empty", record({"ACM", "A01"}, "\r"), '1',
                  Fields{"ACM", "A01", "", ""}},
        SplitCase{"empty field", record({"ACM", "", "Acme", "Label"}, "\r"), '1',
                  Fields{"ACM", "", "Acme", "Label"}},
        SplitCase{"separator before the CR", record({"a", "b", "c", ""}, "\r"), '1',
                  Fields{"a", "b", "c", ""}},
        SplitCase{"coded line without a colon", "Axyz\r", 'A', Fields{"", "", "", "", ""}},
        SplitCase{"blanks belong to the fields", record({" a ", " b", "c ", " d "}, "\r"), '1',
                  Fields{" a ", " b", "c ", " d "}},
        SplitCase{"asterisk inside a record", record({"a*", "*b", "c", "d"}, "\r"), '1',
                  Fields{"a*", "*b", "c", "d"}},
        SplitCase{"last field ends at its CR", record({"a", "b", "c\rxyz"}, ""), '2',
                  Fields{"a", "b", "c"}}));

// Writes a catalogue to a scratch file, reads it into the module's one chain and looks at that
// chain through pl::LItem. The chain is global, so TearDown frees it; otherwise the items of one
// test would still be there in the next.
class Reader : public ::testing::Test {
protected:
    void TearDown() override { pl::freeall(); }

    // Reads `content` as a catalogue of `type`, and checks that the chain
    // is linked both ways; its length goes into length_.
    int read(std::string_view content, int type) {
        // f closes the descriptor when read returns, so the tests look at the items with the file
        // already closed: their texts must not depend on it.
        OpenFile f(dir_, content);
        int result = pl::read_catalogue(f.fd(), type);
        length_ = 0;
        // Expects the head's prev to be null and each later one to name the item just passed.
        // length_ starts from 0 again because some tests read twice.
        const pl::ListItem* previous = nullptr;
        for (const pl::ListItem* i = pl::LItem.get(); i; i = i->next.get()) {
            EXPECT_EQ(i->prev, previous);
            previous = i;
            ++length_;
        }
        return result;
    }

    // Copies the labels, so the result outlives freeall. A null label would break the copy; the
    // reader gives an empty text, not null, for a label that the record lacks.
    static std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const pl::ListItem* i = pl::LItem.get(); i; i = i->next.get()) out.push_back(i->label);
        return out;
    }

    test_files::ScratchDir dir_;
    std::size_t length_ = 0;
};

TEST_F(Reader, CommentsOnlyGiveAnEmptyChain) {
    // The last line is an asterisk alone. A catalogue without any record is a success with a null
    // head, not an error.
    EXPECT_EQ(read("* a comment\r\n*another\n*\r\n", '1'), 0);
    EXPECT_EQ(pl::LItem, nullptr);
    EXPECT_EQ(length_, 0u);
}

TEST_F(Reader, EmptyFileGivesAnEmptyChain) {
    EXPECT_EQ(read("", 'A'), 0);
    EXPECT_EQ(pl::LItem, nullptr);
}

TEST_F(Reader, CompanyRecordsFillTheirMembers) {
    ASSERT_EQ(read("* companies\r\n" + record({"ACM", "A01", "Acme", "Acme Corporation"}) +
                       record({"BOL", "B02", "Bolt", "Bolt Ltd"}),
                   '1'),
              0);
    const pl::ListItem* a = pl::LItem.get();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(str(a->first), "ACM");
    EXPECT_EQ(str(a->second), "A01");
    EXPECT_EQ(str(a->name), "Acme");
    EXPECT_EQ(str(a->label), "Acme Corporation");
    // A member that the company layout has no field for stays null, which is different from the
    // empty text of a missing field.
    EXPECT_EQ(a->fourth, nullptr);
    EXPECT_EQ(a->fifth, nullptr);
    EXPECT_EQ(a->prev, nullptr);
    const pl::ListItem* b = a->next.get();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(str(b->name), "Bolt");
    EXPECT_EQ(length_, 2u);
}

TEST_F(Reader, LanCardAndCodedRecordsFillTheirMembers) {
    // Three fields go to first, second and label. The coded record below puts its third field into
    // label too and adds fourth and fifth; name stays null in both layouts.
    ASSERT_EQ(read(record({"NE2000", "N1", "Novell NE2000"}), '2'), 0);
    ASSERT_NE(pl::LItem, nullptr);
    EXPECT_EQ(str(pl::LItem->label), "Novell NE2000");
    EXPECT_EQ(pl::LItem->name, nullptr);
    EXPECT_EQ(pl::LItem->fourth, nullptr);
    EXPECT_EQ(pl::LItem->fifth, nullptr);
    pl::freeall();

    ASSERT_EQ(read(coded("L", {"UW7", "UnixWare 7", "UnixWare", "SVR5", "notes"}), 'L'), 0);
    ASSERT_NE(pl::LItem, nullptr);
    EXPECT_EQ(str(pl::LItem->first), "UW7");
    EXPECT_EQ(str(pl::LItem->second), "UnixWare 7");
    EXPECT_EQ(str(pl::LItem->label), "UnixWare");
    EXPECT_EQ(str(pl::LItem->fourth), "SVR5");
    EXPECT_EQ(str(pl::LItem->fifth), "notes");
    EXPECT_EQ(pl::LItem->name, nullptr);
}

TEST_F(Reader, LfAndCrLfReadTheSame) {
    std::string crlf = record({"a", "b", "c"}) + record({"d", "e", "f"});
    std::string lf = record({"a", "b", "c"}, "\n") + record({"d", "e", "f"}, "\n");
    ASSERT_EQ(read(crlf, '2'), 0);
    auto from_crlf = labels();
    pl::freeall();
    ASSERT_EQ(read(lf, '2'), 0);
    EXPECT_EQ(labels(), from_crlf);
    EXPECT_EQ(from_crlf, (std::vector<std::string>{"c", "f"}));
}

TEST_F(Reader, CodedCatalogueNumbersOnlyTheRecordsOfItsType) {
    // Four records have the prefix A or A7 and three B or B2, in mixed order. The line *B:comment
    // is no B record, since its first character is the asterisk.
    std::string text =
        "* mixed\r\n" + coded("A", {"1", "2", "a1", "4", "5"}) +
        coded("B", {"1", "2", "b1", "4", "5"}) + coded("A7", {"1", "2", "a2", "4", "5"}) +
        coded("A", {"1", "2", "a3", "4", "5"}) + coded("B2", {"1", "2", "b2", "4", "5"}) +
        "*B:comment\r\n" + coded("G12", {"1", "2", "g1", "4", "5"}) +
        coded("A", {"1", "2", "a4", "4", "5"}) + coded("B", {"1", "2", "b3", "4", "5"});
    struct Want {
        int type;
        std::vector<std::string> labels;
    };
    // The same text is read once for each type. 'C' has no record and still reads with 0 into an
    // empty chain.
    for (const Want& w : {Want{'B', {"b1", "b2", "b3"}}, Want{'A', {"a1", "a2", "a3", "a4"}},
                          Want{'G', {"g1"}}, Want{'C', {}}}) {
        ASSERT_EQ(read(text, w.type), 0);
        EXPECT_EQ(labels(), w.labels) << char(w.type);
        pl::freeall();
    }
}

TEST_F(Reader, CompanyAndLanCataloguesTakeEveryRecord) {
    // Under '1' the prefix selects nothing: A:x is simply the first field, and the line without a
    // prefix is taken as well.
    std::string text = coded("A", {"x", "y", "z", "w"}) + record({"p", "q", "r", "s"});
    ASSERT_EQ(read(text, '1'), 0);
    ASSERT_NE(pl::LItem, nullptr);
    EXPECT_EQ(str(pl::LItem->first), "A:x");
    EXPECT_EQ(labels(), (std::vector<std::string>{"w", "s"}));
}

TEST_F(Reader, BlankLinesAreSkipped) {
    ASSERT_EQ(read("\r\n\n" + record({"a", "b", "c"}) + "\n\r\n" + record({"d", "e", "f"}), '2'),
              0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"c", "f"}));
    EXPECT_EQ(length_, 2u);
}

TEST_F(Reader, LastLineWithoutLfLosesItsLastCharacter) {
    // The last byte of a line is dropped without a check that it is an LF, so the final fg is read
    // as f.
    ASSERT_EQ(read(record({"a", "b", "c"}) + record({"d", "e", "fg"}, ""), '2'), 0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"c", "f"}));
}

TEST_F(Reader, FieldsLongerThanTheirRoomAreKeptWhole) {
    // With the 600-letter prefix, the colon, four separators and CR LF the line has 7607 bytes.
    // That is below the 8191 that one line may have, so it is read in one piece.
    std::string f1(100, '1'), f2(600, '2'), f3(600, '3'), f4(700, '4'), f5(5000, '5');
    ASSERT_EQ(read(coded(std::string(600, 'A'), {f1, f2, f3, f4, f5}), 'A'), 0);
    ASSERT_NE(pl::LItem, nullptr);
    EXPECT_EQ(str(pl::LItem->first), f1);
    EXPECT_EQ(str(pl::LItem->second), f2);
    EXPECT_EQ(str(pl::LItem->label), f3);
    EXPECT_EQ(str(pl::LItem->fourth), f4);
    EXPECT_EQ(str(pl::LItem->fifth), f5);
}

// The reader's buffer takes the first 8191 bytes of a line, whose last byte
// is dropped like an LF; the rest of the line, however long, makes no row.
TEST_F(Reader, OverlongLineMakesOneRowAndDropsItsRest) {
    const std::string head = record({"F1", "F2"}, std::string(kSep));
    const std::size_t first_piece = davo::kLineBuffer - 1;
    const std::string kept(first_piece - head.size() - 1, 'x');
    struct Case {
        const char* what;
        std::string line;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"a tail of two pieces", head + std::string(9000, 'x') + "\r\n", {kept, "p"}},
        {"a tail of three pieces", head + std::string(2 * first_piece + 7, 'x') + "\r\n", {kept, "p"}},
        {"only its LF beyond the buffer", head + std::string(first_piece - head.size(), 'x') + "\n", {kept, "p"}},
        {"only its CR LF beyond the buffer", head + std::string(first_piece - head.size(), 'x') + "\r\n",
         {kept, "p"}},
        {"a tail that looks like a record", head + std::string(first_piece - head.size(), 'x') +
                                                record({"tail", "t2", "t3"}),
         {kept, "p"}},
        {"a comment", "*" + std::string(9000, 'x') + "\r\n", {"p"}},
        {"a comment whose tail looks like a record", "*" + std::string(first_piece - 1, 'x') +
                                                          record({"tail", "t2", "t3"}),
         {"p"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(read(c.line + record({"n", "o", "p"}), '2'), 0) << c.what;
        EXPECT_EQ(labels(), c.labels) << c.what;
        for (const pl::ListItem* item = pl::LItem.get(); item; item = item->next.get())
            EXPECT_NE(str(item->second), "") << c.what;
        pl::freeall();
    }
}

TEST_F(Reader, LineOfExactlyTheBufferIsOneLine) {
    const std::string head = record({"F1", "F2"}, std::string(kSep));
    std::string label(davo::kLineBuffer - 1 - head.size() - 2, 'y');
    std::string line = head + label + "\r\n";
    ASSERT_EQ(line.size(), davo::kLineBuffer - 1);
    ASSERT_EQ(read(line + record({"n", "o", "p"}), '2'), 0);
    EXPECT_EQ(labels(), (std::vector<std::string>{label, "p"}));
}

TEST_F(Reader, NulByteEndsTheRecordText) {
    std::string text = record({"a", "b", "c"});
    // The NUL ends the record's text right after the first separator: first is a, and both later
    // fields are empty although b and c follow in the file.
    text.insert(2, 1, '\0');  // at the start of F2
    // A line that starts with a NUL counts as blank and gives no item, so four lines make three
    // items.
    text += std::string("\0\r\n", 3);
    text += record({"x", "y", std::string("zz\0tail", 7)});
    text += record({"d", "e", "f"});
    ASSERT_EQ(read(text, '2'), 0);
    ASSERT_EQ(labels().size(), 3u);
    EXPECT_EQ(str(pl::LItem->first), "a");
    EXPECT_EQ(str(pl::LItem->second), "");
    EXPECT_EQ(str(pl::LItem->label), "");
    EXPECT_EQ(labels()[1], "zz");
    EXPECT_EQ(labels()[2], "f");
}

TEST_F(Reader, NulBytesAreFoundAcrossBufferRefills) {
    // About a megabyte, so that the reader refills its buffer several times;
    // a NUL inside F2 leaves the record without its label.
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 30000; ++i) {
        std::string n = std::to_string(i);
        // Records 0, 7, 14 and so on are cut inside F2. The separator before the label is lost
        // with the rest, so the expected label is empty.
        const bool cut = i % 7 == 0;
        std::string second = "s" + n + (cut ? std::string(1, '\0') + "hidden" : "");
        text += record({"f" + n, second, "L" + n});
        expected.push_back(cut ? "" : "L" + n);
    }
    ASSERT_EQ(read(text, '2'), 0);
    EXPECT_EQ(labels(), expected);
}

TEST_F(Reader, ChainOfAHundredThousandGoesWithoutRecursion) {
    std::string text;
    // The first field is the loop counter from 0, so the item at position p holds p - 1: position
    // 100000 holds 99999.
    for (int i = 0; i < 100000; ++i) text += coded("G", {std::to_string(i), "x", "y", "z", "w"});
    ASSERT_EQ(read(text, 'G'), 0);
    EXPECT_EQ(length_, 100000u);
    const pl::ListItem* last = pl::item_at(100000);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(str(last->first), "99999");
    EXPECT_EQ(last->next, nullptr);
    EXPECT_EQ(str(last->prev->first), "99998");
    // Freeing has to walk the chain. If each item destroyed its successor from its own destructor,
    // 100000 nested calls could use up the stack.
    pl::freeall();
    EXPECT_EQ(pl::LItem, nullptr);
    pl::freeall();
    EXPECT_EQ(pl::LItem, nullptr);
}

TEST_F(Reader, NewReadReplacesTheChain) {
    ASSERT_EQ(read(record({"a", "b", "c"}) + record({"d", "e", "f"}), '2'), 0);
    // No freeall comes before this read: the reader itself must drop the two old items, or the
    // label i would be the third.
    ASSERT_EQ(read(record({"g", "h", "i"}), '2'), 0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"i"}));
}

TEST(MallocList, LinksHeadAndTail) {
    // mallocList takes tail by reference and moves it to the item it adds; the second argument is
    // that item's position. Position 1 sets LItem, and the later ones hang behind the tail and
    // leave the head alone.
    pl::ListItem* tail = nullptr;
    ASSERT_EQ(pl::mallocList(tail, 1), 0);
    pl::ListItem* head = tail;
    EXPECT_EQ(pl::LItem.get(), head);
    EXPECT_EQ(head->prev, nullptr);
    ASSERT_EQ(pl::mallocList(tail, 2), 0);
    ASSERT_EQ(pl::mallocList(tail, 3), 0);
    EXPECT_EQ(pl::LItem.get(), head);
    EXPECT_EQ(tail, pl::item_at(3));
    EXPECT_EQ(tail->prev, pl::item_at(2));
    EXPECT_EQ(pl::item_at(2)->prev, head);
    EXPECT_EQ(tail->next, nullptr);
    pl::freeall();
    EXPECT_EQ(pl::LItem, nullptr);
}

TEST(ItemAt, CountsFromOneAtTheHead) {
    static const char* const kLabels[] = {"1", "2", "3"};
    pl::ListItem* tail = nullptr;
    for (int p = 1; p <= 3; ++p) {
        ASSERT_EQ(pl::mallocList(tail, p), 0);
        tail->label = kLabels[p - 1];
    }
    EXPECT_EQ(str(pl::item_at(-5)->label), "1");
    EXPECT_EQ(str(pl::item_at(0)->label), "1");
    EXPECT_EQ(str(pl::item_at(1)->label), "1");
    EXPECT_EQ(str(pl::item_at(3)->label), "3");
    EXPECT_EQ(pl::item_at(4), nullptr);
    EXPECT_EQ(pl::item_at(6), nullptr);
    pl::freeall();
    EXPECT_EQ(pl::item_at(1), nullptr);
}

TEST(EntryText, PadsCompanyNamesTo22Columns) {
    struct Case {
        std::size_t name_length;
        std::string expected_gap;
    };
    // The gap is 22 less the name's length: 5 gives 17 blanks, 21 gives one. A name of 22 or more
    // gets none and is not cut, so 30 letters run straight into the label.
    for (const Case& c : {Case{0, std::string(22, ' ')}, Case{5, std::string(17, ' ')},
                          Case{21, " "}, Case{22, ""}, Case{30, ""}}) {
        const std::string name(c.name_length, 'n');
        pl::ListItem item;
        item.name = name.c_str();
        item.label = "Label";
        EXPECT_EQ(pl::entry_text(item, '1'), name + c.expected_gap + "Label") << c.name_length;
    }
}

TEST(EntryText, OtherLayoutsShowTheLabel) {
    pl::ListItem item;
    item.first = "f";
    item.second = "s";
    item.label = "the label";
    item.fourth = "4";
    // '3', '@' and 'z' have no title of their own and still show the label alone; the padded name
    // column belongs to '1'.
    for (int type : {'2', 'A', 'G', 'T', '3', '@', 'z'})
        EXPECT_EQ(pl::entry_text(item, type), "the label");
}

}  // namespace
