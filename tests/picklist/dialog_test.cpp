// The pick-list dialog on a real X server, driven by pointer and keys.
#include <gtest/gtest.h>
// gtest goes first: X11 headers define None and Bool as macros.
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/TextF.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalogue_support.hpp"
#include "dialog_fixture.hpp"
#include "host/kit_command.hpp"

namespace pl = davo::picklist;
using catalogue::coded;
using catalogue::record;
using namespace std::chrono_literals;

namespace {

// The number of entries in each call that adds entries to a list.
std::vector<int> added_batches;

}  // namespace

extern "C" void XmListAddItemsUnselected(Widget list, XmString* items, int count, int position) {
    static const auto add = reinterpret_cast<void (*)(Widget, XmString*, int, int)>(
        dlsym(RTLD_NEXT, "XmListAddItemsUnselected"));
    added_batches.push_back(count);
    add(list, items, count, position);
}

namespace {

// Five coded records of type 'G' among records of other types.
std::string irq_catalogue() {
    // An A record stands before each G record, so the record G3 is the sixth in the file and the
    // third in the list. Its first three members are g3, irq3 and IRQ 3, which shows a test which
    // of them was written.
    std::string text = "* IRQ numbers\r\n";
    for (int i = 1; i <= 5; ++i) {
        std::string n = std::to_string(i);
        text += coded("A", {"a" + n, "dev" + n, "Device " + n, "x", "y"});
        text += coded("G" + n, {"g" + n, "irq" + n, "IRQ " + n, "f4-" + n, "f5-" + n});
    }
    return text;
}

std::string company_catalogue() {
    return "* companies\r\n" + record({"ACM", "A01", "Acme", "Acme Corporation"}) +
           record({"BOL", "B02", "Bolt Brothers", "Bolt Ltd"}) +
           record({"CRN", "C03", "Crane Computing", "Crane Inc."}) +
           record({"DLT", "D04", "Delta", "Delta Systems"});
}

std::string lan_catalogue() {
    return record({"NE2000", "N01", "Novell NE2000"}) +
           record({"3C509", "T02", "3Com EtherLink III"}) + record({"SMC", "S03", "SMC EtherCard"});
}

// How wide `text` is drawn in the font of `list`.
int width_in_list(Widget list, const char* text) {
    XmFontList in_list = nullptr;
    XtVaGetValues(list, XmNfontList, &in_list, nullptr);
    XmString item =
        XmStringCreate(const_cast<char*>(text), const_cast<char*>(XmSTRING_DEFAULT_CHARSET));
    const int width = XmStringWidth(in_list, item);
    XmStringFree(item);
    return width;
}

// How much the heap grows over `times` runs of `cycle`, after `warm_up`
// runs that fill the toolkit's caches.
double heap_growth(int warm_up, int times, const std::function<void()>& cycle) {
    for (int i = 0; i < warm_up; ++i) cycle();
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < times; ++i) cycle();
    return static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before);
}

// A pick-list of IRQ numbers, written at `path`, opened on the second
// display, shown and cancelled there.
void cancelled_on(const xsession::SecondDisplay& other, const std::string& path, char* ver) {
    test_files::spit(path, irq_catalogue());
    ASSERT_EQ(getfileinfo(path.c_str(), other.parent(), other.field(), 'G', 0, ver), 0);
    auto& s = xsession::Session::get();
    ASSERT_TRUE(s.pump_until([&] { return xsession::viewable(other.dialog_part("Form*List")); }));
    s.click(xsession::centre(other.dialog_part("Form.Cancel")));
    ASSERT_TRUE(s.pump_until([&] { return !other.dialog_shell(); }));
}

// The texts of the list's entries, in list order.
std::vector<std::string> entries(Widget list) {
    // XmNitems hands out the list's own array, which must not be freed here; the text from
    // XmStringGetLtoR is a copy and goes back with XtFree.
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        char* text = nullptr;
        if (XmStringGetLtoR(items[i], const_cast<char*>(XmSTRING_DEFAULT_CHARSET), &text)) {
            out.emplace_back(text);
            XtFree(text);
        } else {
            out.emplace_back("<no text>");
        }
    }
    return out;
}

TEST_F(DialogTest, EntriesStandAtTheirRecordsPositions) {
    // Enough records of type 'G' that the list is filled in several calls.
    std::string text = "* many\r\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        std::string n = std::to_string(i);
        text += coded("A", {n, n, "not this " + n, "", ""});
        if (i % 3 == 0) text += "* comment " + n + "\r\n";
        // Odd records have the prefix G and even ones G12; both belong to 'G'. The A records and
        // the comments between them must leave no gap in the list.
        text += coded(i % 2 ? "G" : "G12", {n, "irq" + n, "IRQ " + n, "", ""});
        expected.push_back("IRQ " + n);
    }
    ASSERT_EQ(open(text, 'G', 0), 0);
    EXPECT_EQ(entries(list()), expected);
    click_cancel();
    ASSERT_TRUE(closed());
}

// A long catalogue reaches the list in a few calls of growing size (each
// call costs the list time in proportion to what it holds already), in
// order, whatever the batches.
TEST_F(DialogTest, ALongCatalogueReachesTheListInBatchesThatDouble) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string n = std::to_string(i);
        text += coded("G", {n, "irq" + n, "IRQ " + n, "", ""});
        expected.push_back("IRQ " + n);
    }
    added_batches.clear();
    ASSERT_EQ(open(text, 'G', 0), 0);
    EXPECT_EQ(added_batches, (std::vector<int>{1024, 2048, 1928}));
    EXPECT_EQ(entries(list()), expected);
    click_cancel();
    ASSERT_TRUE(closed());
}

TEST_F(DialogTest, CompanyEntriesShowNamesInA22ColumnField) {
    // Names of 4, 13, 15 and 5 letters are padded to column 22; 21 letters leave one blank and 22
    // none, so the row of L runs straight into Long.
    ASSERT_EQ(open(company_catalogue() + record({"LNG", "L05", std::string(22, 'L'), "Long"}) +
                       record({"L21", "L06", std::string(21, 'M'), "One"}),
                   '1', 0),
              0);
    EXPECT_EQ(entries(list()),
              (std::vector<std::string>{
                  "Acme                  Acme Corporation", "Bolt Brothers         Bolt Ltd",
                  "Crane Computing       Crane Inc.", "Delta                 Delta Systems",
                  std::string(22, 'L') + "Long", std::string(21, 'M') + " One"}));
    click_cancel();
    ASSERT_TRUE(closed());
}

TEST_F(DialogTest, SelectAndOkWritesTheSelectedItem) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
    EXPECT_FALSE(XtIsSensitive(ok()));
    select_row(3);
    EXPECT_EQ(pl::position, 3);
    click_ok();
    ASSERT_TRUE(closed());
    // Mode 0 puts the second member of a coded record into the field and leaves ver_ alone.
    EXPECT_EQ(field_text(), "irq3");
    // One choice must fire the value-changed callback once: a host may act on each call, as
    // OpenNextListCB does further down.
    EXPECT_EQ(value_changes_, 1);
    EXPECT_EQ(pl::LItem, nullptr);
    EXPECT_EQ(host_focus(), s().field());
    EXPECT_EQ(std::string(ver_), kUntouched);
    EXPECT_TRUE(fake_host::record().warnings.empty());
}

TEST_F(DialogTest, DoubleClickChoosesTheItemAndDestroysTheDialog) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
    select_row(3);
    // Without the pause the selecting click and the first click of the pair could themselves pass
    // for a double click.
    s().wait_out_double_click();
    s().double_click(xsession::row_centre(list(), 5));
    ASSERT_TRUE(closed());
    EXPECT_EQ(pl::position, 5);
    EXPECT_EQ(field_text(), "irq5");
    EXPECT_EQ(value_changes_, 1);
    EXPECT_EQ(pl::LItem, nullptr);
    EXPECT_EQ(host_focus(), s().field());
}

TEST_F(DialogTest, CancelWritesNothingAndGivesTheFocusBack) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 2), 0);
    select_row(2);
    click_cancel();
    ASSERT_TRUE(closed());
    expect_nothing_chosen(s().field());
}

TEST_F(DialogTest, OkIsInsensitiveBeforeAnySelection) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
    EXPECT_FALSE(XtIsSensitive(ok()));
    click_ok();
    s().settle();
    // A click that came later still finds the dialog up: the first did nothing.
    select_row(4);
    EXPECT_NE(form(), nullptr);
    EXPECT_EQ(field_text(), "");
    EXPECT_EQ(value_changes_, 0);
    EXPECT_NE(pl::LItem, nullptr);
    click_ok();
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "irq4");
}

TEST_F(DialogTest, ArrowKeysTabAndReturnChoose) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
    EXPECT_EQ(XmGetFocusWidget(form()), list()) << "the list has the keyboard focus";
    focus_dialog();
    s().key(XK_Down);
    // The keyboard cursor starts on the first entry without selecting it, so two steps down select
    // row 3.
    s().key(XK_Down);
    ASSERT_TRUE(s().pump_until([&] { return XtIsSensitive(ok()); }));
    s().settle();
    EXPECT_EQ(pl::position, 3);
    s().key(XK_Up);
    s().settle();
    EXPECT_EQ(pl::position, 2);
    // Tab leaves the list for Ok, so Return now acts through the focused button and not through
    // the list.
    s().key(XK_Tab);
    s().settle();
    EXPECT_EQ(XmGetFocusWidget(form()), ok());
    s().key(XK_Return);
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "irq2");
    EXPECT_EQ(value_changes_, 1);
    EXPECT_EQ(host_focus(), s().field());
}

TEST_F(DialogTest, ReturnBeforeAnySelectionChoosesNothing) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 2), 0);
    focus_dialog();
    s().key(XK_Return);
    s().settle();
    s().pump_until([] { return false; }, 300ms);
    EXPECT_TRUE(xsession::viewable(list())) << "the dialog stays open";
    EXPECT_FALSE(XtIsSensitive(ok()));
    EXPECT_EQ(field_text(), "");
    EXPECT_EQ(value_changes_, 0);
    EXPECT_EQ(std::string(ver_), kUntouched);
    EXPECT_NE(pl::LItem, nullptr);
    // The list shows what the dialog holds: nothing selected.
    int selected = -1;
    XtVaGetValues(list(), XmNselectedItemCount, &selected, nullptr);
    EXPECT_EQ(selected, 0);
    EXPECT_FALSE(XmListPosSelected(list(), 1)) << "item 1 is highlighted while Ok is grey";
    // A second Return still chooses nothing.
    s().key(XK_Return);
    s().settle();
    s().pump_until([] { return false; }, 300ms);
    EXPECT_TRUE(xsession::viewable(list()));
    EXPECT_FALSE(XmListPosSelected(list(), 1));
    EXPECT_EQ(value_changes_, 0);
    // Once an item is selected, Return chooses it.
    s().key(XK_Down);
    ASSERT_TRUE(s().pump_until([&] { return XtIsSensitive(ok()); }));
    s().key(XK_Return);
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "IRQ 2");
    EXPECT_STREQ(ver_, "irq2");
    EXPECT_EQ(value_changes_, 1);
    EXPECT_EQ(host_focus(), s().field());
}

TEST_F(DialogTest, EscapeCancels) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 2), 0);
    focus_dialog();
    s().key(XK_Down);
    ASSERT_TRUE(s().pump_until([&] { return XtIsSensitive(ok()); }));
    s().key(XK_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "");
    EXPECT_EQ(value_changes_, 0);
    EXPECT_EQ(std::string(ver_), kUntouched);
    EXPECT_EQ(pl::LItem, nullptr);
    EXPECT_EQ(host_focus(), s().field());
}

TEST_F(DialogTest, ReturnAfterSelectionChoosesOnceThoughOkFiresToo) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 2), 0);
    focus_dialog();
    s().key(XK_Down);
    ASSERT_TRUE(s().pump_until([&] { return XtIsSensitive(ok()); }));
    // Return in the list makes the list's own choice and also activates the form's default button.
    // The first call writes the field and frees the chain; the second must stop at the null chain,
    // or the field would be set twice.
    s().key(XK_Return);
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "IRQ 2");
    EXPECT_STREQ(ver_, "irq2");
    // The default button's second OkCB found the chain freed.
    EXPECT_EQ(value_changes_, 1);
    EXPECT_EQ(host_focus(), s().field());
}

// A form that takes the operator from field to field opens the next
// pick-list from the field's value-changed callback; the module state then
// describes the second list, and the first one's closing leaves it alone.
struct NextList {
    std::string path;
    Widget field;
    char* ver;
    // Counts the calls, so the test knows that the callback has run before it removes it.
    int opened = 0;
};

void OpenNextListCB(Widget, XtPointer next, XtPointer) {
    auto* n = static_cast<NextList*>(next);
    ++n->opened;
    // This runs inside the first dialog's handling of Ok, while its write to the field is still on
    // the stack. The result is not looked at: a failed open shows in the test as a list that does
    // not appear.
    getfileinfo(n->path.c_str(), xsession::Session::get().parent(), n->field, '2', 0, n->ver);
}

TEST_F(DialogTest, NextPickListOpenedFromTheValueChangedCallback) {
    XmTextFieldSetString(s().other_field(), const_cast<char*>(""));
    const std::string lan = (dir_ / "lan").string();
    test_files::spit(lan, lan_catalogue());
    char other_ver[600] = "other";
    NextList next{lan, s().other_field(), other_ver};
    ASSERT_EQ(open(irq_catalogue(), 'G', 2), 0);
    XtAddCallback(s().field(), XmNvalueChangedCallback, OpenNextListCB, &next);
    select_row(3);
    click_ok();
    ASSERT_TRUE(s().pump_until([&] { return next.opened == 1; }));
    // next lives on this test's stack, and a further change of the field would open yet another
    // list.
    XtRemoveCallback(s().field(), XmNvalueChangedCallback, OpenNextListCB, &next);
    EXPECT_EQ(field_text(), "IRQ 3");
    EXPECT_STREQ(ver_, "irq3");
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(list()); }));
    s().settle();
    EXPECT_EQ(xsession::title_of(xsession::dialog_shell()), "Lan Card");
    // The module holds one set of state. It must describe the second list here, although the first
    // dialog finished closing after that list had been opened.
    EXPECT_EQ(pl::RetWid, s().other_field());
    EXPECT_EQ(pl::type, '2');
    EXPECT_EQ(pl::flag, 0);
    EXPECT_EQ(pl::ver, other_ver);
    ASSERT_NE(pl::LItem, nullptr) << "the second list's items";
    EXPECT_STREQ(pl::LItem->second, "N01");
    EXPECT_EQ(XmGetFocusWidget(form()), list());
    select_row(2);
    click_ok();
    ASSERT_TRUE(closed());
    EXPECT_EQ(xsession::text_of(s().other_field()), "T02");
    EXPECT_EQ(field_text(), "IRQ 3");
    EXPECT_EQ(pl::LItem, nullptr);
    EXPECT_EQ(pl::position, 2);
    EXPECT_EQ(host_focus(), s().other_field());
}

struct ChoiceCase {
    const char* what;
    std::string catalogue;
    int type;
    int flag;
    // What the field and ver_ must hold after Ok; kUntouched as ver means that the choice does not
    // write there.
    std::string field;
    std::string ver;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.what; }

class ChoiceRules : public DialogTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceRules, OkWritesTheMemberOfTheRules) {
    const ChoiceCase& c = GetParam();
    ASSERT_EQ(open(c.catalogue, c.type, c.flag), 0);
    select_row(2);
    click_ok();
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), c.field);
    EXPECT_EQ(std::string(ver_), c.ver);
    EXPECT_EQ(host_focus(), s().field());
}

// Mode 1 writes the second member to the field. Mode 2 writes the name for a company and the label
// for the others, and for these also copies the second member to ver. Mode 0 writes the name for a
// company and the second member for the others; 7 on a coded list acts like 0. So row 2 of the
// companies gives B02 in mode 1 and Bolt Brothers in modes 0 and 2, with ver left alone in all
// three.
INSTANTIATE_TEST_SUITE_P(
    ModesAndLayouts, ChoiceRules,
    ::testing::Values(
        ChoiceCase{"company mode 1", company_catalogue(), '1', 1, "B02", std::string(kUntouched)},
        ChoiceCase{"company mode 2", company_catalogue(), '1', 2, "Bolt Brothers",
                   std::string(kUntouched)},
        ChoiceCase{"company mode 0", company_catalogue(), '1', 0, "Bolt Brothers",
                   std::string(kUntouched)},
        ChoiceCase{"LAN mode 1", lan_catalogue(), '2', 1, "T02", std::string(kUntouched)},
        ChoiceCase{"LAN mode 2", lan_catalogue(), '2', 2, "3Com EtherLink III", "T02"},
        ChoiceCase{"LAN mode 0", lan_catalogue(), '2', 0, "T02", std::string(kUntouched)},
        ChoiceCase{"coded mode 1", irq_catalogue(), 'G', 1, "irq2", std::string(kUntouched)},
        ChoiceCase{"coded mode 2", irq_catalogue(), 'G', 2, "IRQ 2", "irq2"},
        ChoiceCase{"coded mode 0", irq_catalogue(), 'G', 0, "irq2", std::string(kUntouched)},
        ChoiceCase{"coded mode 7", irq_catalogue(), 'G', 7, "irq2", std::string(kUntouched)}));

// A host without a buffer for F2 still gets the chosen text in its field.
TEST_F(DialogTest, ChoiceMode2WithoutABufferWritesTheField) {
    test_files::spit(path_, irq_catalogue());
    ASSERT_EQ(getfileinfo(path_.c_str(), s().parent(), s().field(), 'G', 2, nullptr), 0);
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(list()); }));
    select_row(3);
    click_ok();
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "IRQ 3");
    EXPECT_EQ(value_changes_, 1);
    EXPECT_EQ(host_focus(), s().field());
}

// Without a return widget the pick-list works as ever, and a choice goes
// nowhere: no field, no buffer, no focus moved.
TEST_F(DialogTest, NoReturnWidgetChoosesIntoNothing) {
    test_files::spit(path_, irq_catalogue());
    ASSERT_EQ(getfileinfo(path_.c_str(), s().parent(), nullptr, 'G', 2, ver_), 0);
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(list()); }));
    select_row(3);
    click_ok();
    ASSERT_TRUE(closed());
    expect_nothing_chosen(s().other_field());
}

// The return widget of a dialog that a newer call has replaced, destroyed
// before that dialog is gone, is forgotten by it alone: the newer call's
// return widget stays, and its pick arrives.
TEST_F(DialogTest, OlderReturnWidgetDestroyedKeepsTheNewerOne) {
    Widget older = XtVaCreateManagedWidget("Older", xmTextFieldWidgetClass, s().parent(), nullptr);
    test_files::spit(path_, irq_catalogue());
    ASSERT_EQ(getfileinfo(path_.c_str(), s().parent(), older, 'G', 0, ver_), 0);
    bool older_gone = false;
    XtAddCallback(
        xsession::dialog_shell(), XmNdestroyCallback,
        [](Widget, XtPointer gone, XtPointer) { *static_cast<bool*>(gone) = true; }, &older_gone);
    ASSERT_EQ(getfileinfo(path_.c_str(), s().parent(), s().field(), 'G', 0, ver_), 0);
    EXPECT_EQ(pl::RetWid, s().field());
    // Outside event dispatch the widget goes at once, before the older
    // dialog does.
    XtDestroyWidget(older);
    ASSERT_FALSE(older_gone);
    EXPECT_EQ(pl::RetWid, s().field());
    ASSERT_TRUE(s().pump_until([&] { return older_gone && xsession::viewable(list()); }));
    s().settle();
    select_row(4);
    click_ok();
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "irq4");
    EXPECT_EQ(value_changes_, 1);
}

// A call without a parent or a catalogue's path fails at once: no message
// (it would need the parent), no dialog, the state as it was.
TEST_F(DialogTest, NoParentIsAFailureWithoutMessage) {
    test_files::spit(path_, irq_catalogue());
    pl::RetWid = s().other_field();
    for (const char* path : {path_.c_str(), static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(getfileinfo(path, nullptr, s().field(), 'G', 2, ver_), -1);
        EXPECT_TRUE(fake_host::record().warnings.empty());
        s().settle();
        EXPECT_EQ(xsession::dialog_shell(), nullptr);
        EXPECT_EQ(pl::RetWid, s().other_field());
        EXPECT_EQ(std::string(ver_), kUntouched);
    }
}

TEST_F(DialogTest, VerReceivesAtMost527Characters) {
    std::string long_f2(600, 'v');
    ASSERT_EQ(
        open(coded("S", {"Y", long_f2, "Yes", "", ""}) + coded("S", {"N", "No", "No", "", ""}), 'S',
             2),
        0);
    s().click(xsession::row_centre(list(), 1));
    ASSERT_TRUE(s().pump_until([&] { return XtIsSensitive(ok()); }));
    click_ok();
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "Yes");
    EXPECT_EQ(std::strlen(ver_), 527u);
    EXPECT_EQ(std::string(ver_), long_f2.substr(0, 527));
    EXPECT_EQ(ver_[528], '#');
}

TEST_F(DialogTest, TitleAndRecordsFollowTheTypeCode) {
    struct Case {
        int type;
        const char* title;
    };
    // '1', '2' and 'A' to 'T' have titles. The codes outside these, the small letter 'a' among
    // them, get ten blanks rather than null.
    const Case cases[] = {
        {'1', "Company Name"},
        {'2', "Lan Card"},
        {'A', "Device Type"},
        {'B', "DMA Channel"},
        {'C', "Greater-Than-16MB"},
        {'D', "Bus Type"},
        {'E', "Interface"},
        {'F', "I/O Control Method"},
        {'G', "IRQ Number"},
        {'H', "Item Under Test"},
        {'I', "LAN Protocol"},
        {'J', "Loading Environment"},
        {'K', "Configuration Note Code"},
        {'L', "Operating System"},
        {'M', "OS Version"},
        {'N', "Pass/Fail Status"},
        {'O', "Server Host Bus Type"},
        {'P', "Server CPU Type"},
        {'Q', "Software RAID Support"},
        {'R', "Device Capacity Units"},
        {'S', "Yes/No"},
        {'T', "Test Combinations"},
        {'3', "          "},
        {'9', "          "},
        {'@', "          "},
        {'U', "          "},
        {'Z', "          "},
        {'a', "          "},
    };
    std::string text;
    for (const Case& c : cases)
        text += coded(std::string(1, char(c.type)) + "1", {"f1", "f2", "item", "f4", "f5"});
    // The 28 cases make 28 lines. '1' and '2' show all of them, since the prefix is no filter
    // there; 'A' shows just the line with the prefix A1.
    const int lines = static_cast<int>(std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, char(c.type)));
        EXPECT_STREQ(pl::title_for(c.type), c.title);
        ASSERT_EQ(open(text, c.type, 0), 0);
        EXPECT_EQ(xsession::title_of(xsession::dialog_shell()), c.title);
        int count = 0;
        XtVaGetValues(list(), XmNitemCount, &count, nullptr);
        // Company and LAN card catalogues take every line; the others the
        // line of their own code.
        EXPECT_EQ(count, c.type == '1' || c.type == '2' ? lines : 1);
        click_cancel();
        ASSERT_TRUE(closed());
    }
}

TEST_F(DialogTest, GeometryOfCompanyAndOtherDialogs) {
    struct Case {
        std::string catalogue;
        int type;
        int list_width, rows, inset;
    };
    for (const Case& c :
         {Case{company_catalogue(), '1', 460, 12, 40}, Case{lan_catalogue(), '2', 230, 8, 20},
          Case{irq_catalogue(), 'G', 230, 8, 20}}) {
        SCOPED_TRACE(char(c.type));
        ASSERT_EQ(open(c.catalogue, c.type, 0), 0);
        using xsession::geometry;
        auto f = geometry(form());
        // The list sits in a scrolled window, and it is this parent that the form places, so the
        // distances are measured from it.
        auto sw = geometry(XtParent(list()));
        auto sep = geometry(XtNameToWidget(form(), "Sep"));
        auto okg = geometry(ok());
        auto cg = geometry(cancel());
        int rows = 0;
        Dimension width = 0;
        XtVaGetValues(list(), XmNvisibleItemCount, &rows, XmNwidth, &width, nullptr);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(width, c.list_width);
        EXPECT_EQ(sw.x, 10);
        EXPECT_EQ(sw.y, 10);
        EXPECT_EQ(f.width - sw.right(), 10);
        EXPECT_EQ(sep.x, 0);
        EXPECT_EQ(sep.right(), f.width);
        EXPECT_EQ(sep.y, sw.bottom() + 10);
        EXPECT_EQ(okg.x, c.inset);
        EXPECT_EQ(f.width - cg.right(), c.inset);
        EXPECT_EQ(okg.y, sep.bottom() + 10);
        EXPECT_EQ(cg.y, sep.bottom() + 10);
        EXPECT_EQ(f.height - okg.bottom(), 10);
        EXPECT_EQ(f.height - cg.bottom(), 10);
        // The list is as high as its visible rows, with less than a row to
        // spare for its margins.
        Position x, y1, y2;
        Dimension w, h;
        // The step between rows is taken from the tops of rows 1 and 2, because the height h of
        // one row may leave out the spacing. Integer division drops the margins: with a step of
        // 15, any height from 120 to 134 gives 8.
        ASSERT_TRUE(XmListPosToBounds(list(), 1, &x, &y1, &w, &h));
        ASSERT_TRUE(XmListPosToBounds(list(), 2, &x, &y2, &w, &h));
        Dimension list_height = 0;
        XtVaGetValues(list(), XmNheight, &list_height, nullptr);
        EXPECT_EQ(list_height / (y2 - y1), c.rows) << list_height << " / " << (y2 - y1);
        click_cancel();
        ASSERT_TRUE(closed());
    }
}

// The window manager learns the natural size as the smallest and the
// natural height as the greatest: smaller, Ok and Cancel would leave the
// window; taller, their fixed attachments would stretch them.
TEST_F(DialogTest, WindowManagerKeepsTheNaturalSize) {
    for (int type : {'1', 'G'}) {
        SCOPED_TRACE(char(type));
        ASSERT_EQ(open(type == '1' ? company_catalogue() : irq_catalogue(), type, 0), 0);
        Widget shell = xsession::dialog_shell();
        auto g = xsession::geometry(shell);
        XSizeHints hints{};
        long supplied = 0;
        // Reads the hints back from the window's property, which is what the window manager sees,
        // and not from the shell's resources.
        ASSERT_TRUE(XGetWMNormalHints(s().display(), XtWindow(shell), &hints, &supplied));
        // Without its flag bit a size in the hints means nothing, so the flags are asserted before
        // the numbers.
        ASSERT_TRUE(hints.flags & PMinSize);
        ASSERT_TRUE(hints.flags & PMaxSize);
        EXPECT_EQ(hints.min_width, g.width);
        EXPECT_EQ(hints.min_height, g.height);
        EXPECT_EQ(hints.max_height, g.height);
        // The greatest height equals the least, but the width has no tight limit, so a long entry
        // can be given more room.
        EXPECT_GT(hints.max_width, 4 * g.width) << "it may grow wider";
        click_cancel();
        ASSERT_TRUE(closed());
    }
}

// A window manager that makes the dialog bigger than its natural size
// anyway (maximize, fullscreen) gives the extra height to the list: the
// buttons keep their height at the bottom, the separator above them.
TEST_F(DialogTest, ForcedBiggerSizeGoesToTheListNotTheButtons) {
    for (int type : {'1', 'G'}) {
        SCOPED_TRACE(char(type));
        ASSERT_EQ(open(type == '1' ? company_catalogue() : irq_catalogue(), type, 0), 0);
        using xsession::geometry;
        Widget shell = xsession::dialog_shell();
        Widget sw = XtParent(list());
        Widget sep = XtNameToWidget(form(), "Sep");
        const auto natural = geometry(shell);
        const auto ok0 = geometry(ok()), cancel0 = geometry(cancel()), sw0 = geometry(sw);
        // As a manager does it: the window is configured from outside.
        XResizeWindow(s().display(), XtWindow(shell), natural.width + 200, natural.height + 300);
        ASSERT_TRUE(s().pump_until([&] { return geometry(form()).height == natural.height + 300; }));
        s().settle();
        const auto f = geometry(form());
        for (Widget b : {ok(), cancel()}) {
            auto g = geometry(b);
            EXPECT_EQ(g.height, ok0.height) << XtName(b);
            EXPECT_EQ(f.height - g.bottom(), 10) << XtName(b);
        }
        EXPECT_EQ(geometry(ok()).x, ok0.x);
        EXPECT_EQ(f.width - geometry(cancel()).right(), natural.width - cancel0.right());
        EXPECT_EQ(geometry(sep).bottom() + 10, geometry(ok()).y);
        const auto sw1 = geometry(sw);
        EXPECT_EQ(sw1.y, sw0.y);
        EXPECT_EQ(sw1.bottom() + 10, geometry(sep).y);
        EXPECT_EQ(sw1.height, sw0.height + 300) << "the list takes the extra height";
        click_cancel();
        ASSERT_TRUE(closed());
    }
}

// An entry wider than the list gets a horizontal scroll bar; the list keeps
// its width and rows, and the separator and buttons their places below it.
TEST_F(DialogTest, LongEntriesScrollSidewaysInAListOfTheGivenWidth) {
    // 84 characters at 7 pixels need 588 pixels, far more than the 230 of the list; IRQ 5 needs
    // 35.
    const std::string long_label = "IRQ " + std::string(80, 'x');
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "long entry" : "short entries");
        std::string text = irq_catalogue();
        if (wide) text += coded("G9", {"g9", "irq9", long_label, "", ""});
        ASSERT_EQ(open(text, 'G', 0), 0);
        Widget hbar = nullptr;
        XtVaGetValues(XtParent(list()), XmNhorizontalScrollBar, &hbar, nullptr);
        // The scrolled window may keep a bar that it does not show, so a non-null widget is not
        // enough: the bar must be managed and on the screen.
        const bool shown = hbar && XtIsManaged(hbar) && xsession::viewable(hbar);
        EXPECT_EQ(shown, wide);
        Dimension width = 0;
        int rows = 0;
        XtVaGetValues(list(), XmNwidth, &width, XmNvisibleItemCount, &rows, nullptr);
        EXPECT_EQ(width, 230);
        EXPECT_EQ(rows, 8);
        auto sw = xsession::geometry(XtParent(list()));
        auto sep = xsession::geometry(XtNameToWidget(form(), "Sep"));
        auto okg = xsession::geometry(ok());
        EXPECT_EQ(sw.x, 10);
        EXPECT_EQ(sw.y, 10);
        EXPECT_EQ(sep.y, sw.bottom() + 10);
        EXPECT_EQ(okg.x, 20);
        EXPECT_EQ(okg.y, sep.bottom() + 10);
        if (wide) {
            int maximum = 0, slider = 0;
            // A slider as long as the whole range would leave nothing to scroll.
            XtVaGetValues(hbar, XmNmaximum, &maximum, XmNsliderSize, &slider, nullptr);
            EXPECT_GT(maximum, slider) << "the rest of the entry can be scrolled to";
        }
        click_cancel();
        ASSERT_TRUE(closed());
    }
}

// A host that opened a pick-list on a display of its own and closed that
// display later gets the next one on its other display in the list font.
TEST_F(DialogTest, DisplayClosedThenDialogOnAnother) {
    xsession::SecondDisplay other;
    test_files::spit(path_, irq_catalogue());
    ASSERT_EQ(getfileinfo(path_.c_str(), other.parent(), other.field(), 'G', 0, ver_), 0);
    Widget other_list = other.dialog_part("Form*List");
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(other_list); }));
    EXPECT_NE(pl::font1, nullptr);
    s().click(xsession::centre(other.dialog_part("Form.Cancel")));
    ASSERT_TRUE(s().pump_until([&] { return !other.dialog_shell(); }));
    other.close();
    EXPECT_EQ(pl::font1, nullptr) << "the font went with its display";
    EXPECT_EQ(pl::fontlist, nullptr);

    ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
    ASSERT_NE(pl::font1, nullptr);
    EXPECT_EQ(width_in_list(list(), "IRQ 1"), 5 * 7) << "drawn in the fixed font";
    select_row(2);
    click_ok();
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "irq2");
}

// The font is kept for the display of the latest dialog: one opened on
// another display loads it there, and the display it was on before may
// close without taking it.
TEST_F(DialogTest, FontFollowsTheDisplayOfTheLatestDialog) {
    xsession::SecondDisplay other;
    cancelled_on(other, path_, ver_);

    ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
    XFontStruct* font = pl::font1;
    ASSERT_NE(font, nullptr);
    click_cancel();
    ASSERT_TRUE(closed());
    other.close();
    EXPECT_EQ(pl::font1, font) << "the font of this display stays";

    ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
    EXPECT_EQ(pl::font1, font);
    EXPECT_EQ(width_in_list(list(), "IRQ 1"), 5 * 7) << "drawn in the fixed font";
    click_cancel();
    ASSERT_TRUE(closed());
}

// The server's font path, set for a test and put back afterwards.
class FontPath {
public:
    FontPath(Display* dpy, const char* only) : dpy_(dpy) {
        saved_ = XGetFontPath(dpy_, &count_);
        char* path[] = {const_cast<char*>(only)};
        XSetFontPath(dpy_, path, 1);
        XSync(dpy_, False);
    }
    ~FontPath() {
        XSetFontPath(dpy_, saved_, count_);
        XSync(dpy_, False);
        XFreeFontPath(saved_);
    }
    FontPath(const FontPath&) = delete;
    FontPath& operator=(const FontPath&) = delete;

private:
    Display* dpy_;
    char** saved_ = nullptr;
    int count_ = 0;
};

// A server without the fixed font (an X terminal with only its built-in
// fonts) shows the list in the toolkit's font; a later call, once the font
// is there, loads it.
TEST_F(DialogTest, ServerWithoutTheFontShowsTheToolkitsFont) {
    xsession::SecondDisplay other;
    test_files::spit(path_, irq_catalogue());
    {
        FontPath built_ins(other.display(), "built-ins");
        ASSERT_EQ(getfileinfo(path_.c_str(), other.parent(), other.field(), 'G', 0, ver_), 0);
    }
    EXPECT_EQ(pl::font1, nullptr);
    EXPECT_EQ(pl::fontlist, nullptr);
    Widget other_list = other.dialog_part("Form*List");
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(other_list); }));
    Position x = 0, y = 0;
    Dimension w = 0, h = 0;
    ASSERT_TRUE(XmListPosToBounds(other_list, 2, &x, &y, &w, &h));
    Window child = 0;
    int rx = 0, ry = 0;
    XTranslateCoordinates(other.display(), XtWindow(other_list),
                          DefaultRootWindow(other.display()), x + w / 2, y + h / 2, &rx, &ry,
                          &child);
    s().click({rx, ry});
    Widget other_ok = other.dialog_part("Form.Ok");
    ASSERT_TRUE(s().pump_until([&] { return XtIsSensitive(other_ok); }));
    s().click(xsession::centre(other_ok));
    ASSERT_TRUE(s().pump_until([&] { return !other.dialog_shell(); }));
    EXPECT_EQ(xsession::text_of(other.field()), "irq2");

    ASSERT_EQ(getfileinfo(path_.c_str(), other.parent(), other.field(), 'G', 0, ver_), 0);
    EXPECT_NE(pl::font1, nullptr);
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(other.dialog_part("Form*List")); }));
    s().click(xsession::centre(other.dialog_part("Form.Cancel")));
    ASSERT_TRUE(s().pump_until([&] { return !other.dialog_shell(); }));
}

TEST_F(DialogTest, ListDrawsInTheFixedFontLoadedOnce) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
    ASSERT_NE(pl::font1, nullptr) << "xfonts-base provides the -misc-fixed font";
    XFontStruct* font = pl::font1;
    XmFontList fl = pl::fontlist;
    XmFontList in_list = nullptr;
    XtVaGetValues(list(), XmNfontList, &in_list, nullptr);
    XmFontContext ctx;
    ASSERT_TRUE(XmFontListInitFontContext(&ctx, in_list));
    XmFontListEntry entry = XmFontListNextEntry(ctx);
    ASSERT_NE(entry, nullptr);
    XmFontType kind;
    EXPECT_EQ(static_cast<XFontStruct*>(XmFontListEntryGetFont(entry, &kind)), font);
    EXPECT_EQ(XmFontListNextEntry(ctx), nullptr) << "the list has one font";
    XmFontListFreeFontContext(ctx);
    // Entries are made in the default character set and drawn in that font:
    // 7 pixels a character.
    EXPECT_EQ(width_in_list(list(), "IRQ 1"), 5 * 7);
    click_cancel();
    ASSERT_TRUE(closed());

    ASSERT_EQ(open(company_catalogue(), '1', 0), 0);
    EXPECT_EQ(pl::font1, font);
    EXPECT_EQ(pl::fontlist, fl);
    click_cancel();
    ASSERT_TRUE(closed());
}

TEST_F(DialogTest, EmptyListNeverMakesOkSensitive) {
    // The file has just an A record, so the 'E' list is empty; that still opens a dialog and
    // returns 0.
    ASSERT_EQ(open("* nothing of type E here\r\n" + coded("A", {"1", "2", "3", "4", "5"}), 'E', 0),
              0);
    int count = -1;
    XtVaGetValues(list(), XmNitemCount, &count, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pl::LItem, nullptr);
    s().click(xsession::centre(list()));
    s().settle();
    EXPECT_FALSE(XtIsSensitive(ok()));
    click_ok();
    s().settle();
    EXPECT_NE(form(), nullptr);
    click_cancel();
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "");
}

TEST_F(DialogTest, UnopenableCatalogueLeavesTheStateAlone) {
    // This first list leaves its values in the module's state. The failing call below differs from
    // it in field, type, mode and ver, so whatever it stored would show.
    ASSERT_EQ(open(irq_catalogue(), 'G', 2), 0);
    click_cancel();
    ASSERT_TRUE(closed());
    XFontStruct* font = pl::font1;
    fake_host::reset();

    const std::string missing = (dir_ / "no-such-catalogue").string();
    char other[600] = "other";
    EXPECT_EQ(getfileinfo(missing.c_str(), s().parent(), s().other_field(), 'A', 1, other), -1);
    ASSERT_EQ(fake_host::record().warnings.size(), 1u);
    const auto& w = fake_host::record().warnings[0];
    EXPECT_EQ(w.number, 9995);
    EXPECT_EQ(w.text, missing);
    EXPECT_EQ(w.parent, s().parent());
    EXPECT_EQ(w.rendered, "Error: Can not open file " + missing);
    EXPECT_EQ(pl::RetWid, s().field());
    EXPECT_EQ(pl::type, 'G');
    EXPECT_EQ(pl::flag, 2);
    EXPECT_EQ(pl::ver, ver_);
    EXPECT_EQ(pl::font1, font);
    s().settle();
    EXPECT_EQ(xsession::dialog_shell(), nullptr);
    EXPECT_STREQ(other, "other");
}

// Only a regular file is a catalogue: a directory, a FIFO or a device gets
// the message of an unopenable file at once, and the state stays as it was.
TEST_F(DialogTest, OnlyARegularFileIsACatalogue) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 2), 0);
    click_cancel();
    ASSERT_TRUE(closed());
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string directory = dir_.path().string();
    // Opening the FIFO for reading would wait for a writer: that ends the
    // test program here instead of hanging it.
    alarm(20);
    // A directory and /dev/null can be opened for reading, so the success of open alone would let
    // them through; the device would then read as an empty catalogue. The FIFO shows that its kind
    // is found out without waiting for a writer.
    for (const std::string& path : {directory, fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        fake_host::reset();
        char other[600] = "other";
        EXPECT_EQ(getfileinfo(path.c_str(), s().parent(), s().other_field(), 'A', 1, other), -1);
        ASSERT_EQ(fake_host::record().warnings.size(), 1u);
        EXPECT_EQ(fake_host::record().warnings[0].number, 9995);
        EXPECT_EQ(fake_host::record().warnings[0].text, path);
        EXPECT_EQ(pl::RetWid, s().field());
        EXPECT_EQ(pl::type, 'G');
        EXPECT_EQ(pl::flag, 2);
        EXPECT_EQ(pl::ver, ver_);
        s().settle();
        EXPECT_EQ(xsession::dialog_shell(), nullptr);
        EXPECT_STREQ(other, "other");
    }
    // Clears the timer, which would otherwise end a later test.
    alarm(0);
}

TEST_F(DialogTest, WindowManagerCloseActsAsCancel) {
    ASSERT_EQ(open(irq_catalogue(), 'G', 2), 0);
    // A row is selected, so that closing the window and pressing Ok would have different results.
    select_row(3);
    Display* dpy = s().display();
    // The message that a window manager sends for its close button: format 32, the protocol's atom
    // in l[0] and a time in l[1].
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = XtWindow(xsession::dialog_shell());
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server gives the event to the client that created the window.
    XSendEvent(dpy, e.xclient.window, False, NoEventMask, &e);
    ASSERT_TRUE(closed());
    EXPECT_EQ(field_text(), "");
    EXPECT_EQ(std::string(ver_), kUntouched);
    EXPECT_EQ(pl::LItem, nullptr);
    EXPECT_EQ(host_focus(), s().field());
}

// All windows below the root, counted through the whole tree.
int window_count(Display* dpy, Window w) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    // Direct children first, then the count of each subtree: a root with 3 children, one of which
    // has 2 of its own, gives 5. A window whose query fails adds nothing below it.
    int count = static_cast<int>(n);
    for (unsigned i = 0; i < n; ++i) count += window_count(dpy, children[i]);
    XFree(children);
    return count;
}

TEST_F(DialogTest, ClosedDialogsLeaveNoWindowsBehind) {
    // how picks the way out: 0 for Ok, 1 for Cancel, any other value for a double click. A failed
    // ASSERT leaves the lambda only, not the test.
    auto cycle = [&](int how) {
        ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
        if (how == 0) {
            select_row(1);
            click_ok();
        } else if (how == 1) {
            click_cancel();
        } else {
            s().double_click(xsession::row_centre(list(), 2));
        }
        ASSERT_TRUE(closed());
        // Else the last click of one round and the first of the next could pair up as a double
        // click.
        s().wait_out_double_click();
    };
    // One round goes before the count, so that windows the toolkit makes once and keeps are in
    // both numbers.
    cycle(0);
    const int before = window_count(s().display(), DefaultRootWindow(s().display()));
    for (int how : {0, 1, 2, 0, 1, 2}) cycle(how);
    EXPECT_EQ(window_count(s().display(), DefaultRootWindow(s().display())), before);
}

// A font list made at every call (about 4 KB), or a dialog only unmanaged
// (about 17 KB), would show here. Motif itself keeps about half a kilobyte
// a dialog (an Xft draw per window it drew in, translation and drop-site
// tables), which no client can release.
TEST_F(DialogTest, OpeningAndClosingDoesNotGrowTheHeap) {
    const int times = 100;
    const double grown = heap_growth(20, times, [&] {
        ASSERT_EQ(open(company_catalogue(), '1', 0), 0);
        click_cancel();
        ASSERT_TRUE(closed());
        s().pump_until([&] { return !XtAppPending(s().app()); });
    });
    EXPECT_LT(grown, 1024.0 * times) << grown / times << " bytes a cycle";
}

// Dialogs on two displays in turn: each change of display frees the font
// and font list of the display before (about 4 KB) as the font is loaded
// on the other. The toolkit keeps somewhat more a dialog here than on one
// display (up to about 1.5 KB), which no client can release.
TEST_F(DialogTest, DialogsOnTwoDisplaysInTurnDoNotGrowTheHeap) {
    xsession::SecondDisplay other;
    const int times = 20;
    const double grown = heap_growth(5, times, [&] {
        cancelled_on(other, path_, ver_);
        ASSERT_EQ(open(irq_catalogue(), 'G', 0), 0);
        click_cancel();
        ASSERT_TRUE(closed());
        s().pump_until([&] { return !XtAppPending(s().app()); });
    });
    EXPECT_LT(grown, 3072.0 * 2 * times) << grown / (2 * times) << " bytes a dialog";
}

TEST_F(DialogTest, ScreenshotsOfCompanyAndCodedDialogs) {
    const std::string dir = DAVO_SHOT_DIR;
    std::filesystem::create_directories(dir);
    struct Shot {
        std::string catalogue;
        int type;
        const char* file;
    };
    for (const Shot& shot : {Shot{company_catalogue(), '1', "company_dialog.png"},
                             Shot{irq_catalogue(), 'G', "coded_dialog.png"}}) {
        ASSERT_EQ(open(shot.catalogue, shot.type, 0), 0);
        select_row(2);
        const std::string png = dir + "/" + shot.file;
        // A picture from an earlier run would pass the size check below even if the new one
        // failed.
        std::filesystem::remove(png);
        EXPECT_TRUE(davo::KitCommand("/usr/bin/import -window root").arg(png).run());
        EXPECT_GT(std::filesystem::file_size(png), 1000u) << png;
        click_cancel();
        ASSERT_TRUE(closed());
    }
}

}  // namespace
