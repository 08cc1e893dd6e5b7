// A pick-list opened over the test host's window, driven by real input.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "davororuriv.h"
#include "fake_host.hpp"
#include "picklist/picklist.hpp"
#include "test_files.hpp"
#include "x_session.hpp"

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `content` as the catalogue and opens a pick-list on it; the
    // result of getfileinfo. With 0, waits until the dialog is on the screen.
    int open(std::string_view content, int type, int flag);

    Widget form() const { return xsession::dialog_form(); }
    Widget list() const { return XtNameToWidget(form(), "*List"); }
    Widget ok() const { return XtNameToWidget(form(), "Ok"); }
    Widget cancel() const { return XtNameToWidget(form(), "Cancel"); }

    // Waits until no pick-list dialog exists any more.
    bool closed();
    // Selects a row with the pointer and waits until Ok is sensitive.
    void select_row(int position);
    void click_ok();
    void click_cancel();
    // Gives the dialog the X focus so that keys reach it.
    void focus_dialog();
    // The widget holding the keyboard focus in the host's window.
    Widget host_focus() const;
    // A closed dialog wrote nothing (the field and ver_ as they were), freed
    // its items and left the keyboard with `focus`.
    void expect_nothing_chosen(Widget focus);

    xsession::Session& s() const { return xsession::Session::get(); }
    std::string field_text() const { return xsession::text_of(s().field()); }

    test_files::ScratchDir dir_;
    std::string path_;
    char ver_[1024];
    int value_changes_ = 0;
};

// The value ver_ holds before a dialog may write it.
inline constexpr std::string_view kUntouched = "untouched";
