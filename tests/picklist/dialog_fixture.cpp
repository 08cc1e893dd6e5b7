#include "dialog_fixture.hpp"
// The fixture's header brings gtest in before any X11 header.
#include <Xm/List.h>
#include <Xm/TextF.h>

#include <cstring>

namespace {

void CountChangeCB(Widget, XtPointer counter, XtPointer) { ++*static_cast<int*>(counter); }

}  // namespace

void DialogTest::SetUp() {
    fake_host::reset();
    XmTextFieldSetString(s().field(), const_cast<char*>(""));
    XmProcessTraversal(s().other_field(), XmTRAVERSE_CURRENT);
    s().settle();
    // The '#' behind the terminator shows a test how far a dialog wrote into ver_.
    std::memset(ver_, '#', sizeof ver_);
    std::memcpy(ver_, kUntouched.data(), kUntouched.size());
    ver_[kUntouched.size()] = '\0';
    value_changes_ = 0;
    XtAddCallback(s().field(), XmNvalueChangedCallback, CountChangeCB, &value_changes_);
    path_ = (dir_ / "catalogue").string();
}

void DialogTest::TearDown() {
    XtRemoveCallback(s().field(), XmNvalueChangedCallback, CountChangeCB, &value_changes_);
    // A test that stopped early leaves its dialog up, and the next test would find that one.
    if (Widget shell = xsession::dialog_shell()) XtDestroyWidget(shell);
    s().settle();
    davo::picklist::freeall();
}

int DialogTest::open(std::string_view content, int type, int flag) {
    test_files::spit(path_, content);
    int result = getfileinfo(path_.c_str(), s().parent(), s().field(), type, flag, ver_);
    if (result == 0) {
        EXPECT_TRUE(s().pump_until([&] { return xsession::viewable(list()); }))
            << "the dialog did not come up";
        s().settle();
    }
    return result;
}

bool DialogTest::closed() {
    return s().pump_until([] { return xsession::dialog_shell() == nullptr; });
}

void DialogTest::select_row(int position) {
    s().click(xsession::row_centre(list(), position));
    ASSERT_TRUE(s().pump_until([&] { return XtIsSensitive(ok()); })) << "row " << position;
    // After an earlier selection Ok is sensitive already and the wait ends at once, so this lets
    // the new click be handled.
    s().settle();
}

void DialogTest::click_ok() { s().click(xsession::centre(ok())); }

void DialogTest::click_cancel() { s().click(xsession::centre(cancel())); }

void DialogTest::focus_dialog() { s().focus(xsession::dialog_shell()); }

Widget DialogTest::host_focus() const { return XmGetFocusWidget(s().parent()); }

void DialogTest::expect_nothing_chosen(Widget focus) {
    EXPECT_EQ(field_text(), "");
    EXPECT_EQ(value_changes_, 0);
    EXPECT_EQ(std::string(ver_), kUntouched);
    EXPECT_EQ(davo::picklist::LItem, nullptr);
    EXPECT_EQ(host_focus(), focus);
}
