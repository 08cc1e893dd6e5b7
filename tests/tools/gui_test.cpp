// `kithost pick` and `kithost forms` on a private Xvfb, driven with real
// keyboard and mouse input through xdotool, as an operator would.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "kit_fixture.hpp"

namespace {

using namespace kit_test;
using namespace std::chrono_literals;

const char* const kCompany = "common/lists/company.lst";

struct Box {
    int x, y, w, h;  // absolute position and size
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

class KithostGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_.ok() || !proc::on_path("xdotool") || !proc::on_path("xwininfo"))
            GTEST_SKIP() << "Xvfb, xdotool or xwininfo is missing";
    }

    proc::Result x(const std::vector<std::string>& argv) { return proc::run(argv, x_.env(), {}, {}, 20s); }

    // Waits until a window with this exact title is on the screen.
    std::string window(const std::string& title) {
        auto r = x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
        std::string id = r.out.substr(0, r.out.find('\n'));
        EXPECT_EQ(r.status, 0) << title;
        EXPECT_FALSE(id.empty()) << title;
        return id;
    }

    // The direct children of a window (not theirs), bottom to top: the
    // order in which the toolkit created them. xwininfo indents each level
    // of the tree further.
    std::vector<Box> children(const std::string& id) {
        auto r = x({"xwininfo", "-tree", "-id", id});
        std::vector<Box> boxes;
        std::regex child(R"(^(\s+)0x[0-9a-f]+ .*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
        std::istringstream lines(r.out);
        bool in_children = false;
        std::size_t indent = 0;
        for (std::string line; std::getline(lines, line);) {
            if (!in_children) {
                in_children = std::regex_search(line, std::regex(R"(^\s+\d+ child(ren)?:$)"));
                continue;
            }
            std::smatch m;
            if (!std::regex_match(line, m, child)) continue;
            if (indent == 0) indent = m[1].length();
            if (static_cast<std::size_t>(m[1].length()) != indent) continue;
            boxes.push_back({std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])});
        }
        return boxes;
    }

    // The widgets of the form inside a shell window.
    std::vector<Box> form_children(const std::string& shell) {
        auto r = x({"xwininfo", "-tree", "-id", shell});
        std::smatch m;
        std::regex first_child(R"(\n\s+(0x[0-9a-f]+) )");
        std::string text = r.out.substr(r.out.find("child"));
        EXPECT_TRUE(std::regex_search(text, m, first_child)) << r.out;
        return children(m[1]);
    }

    void click(const Box& b) {
        EXPECT_EQ(x({"xdotool", "mousemove", "--sync", std::to_string(b.cx()), std::to_string(b.cy()), "click", "1"})
                      .status,
                  0);
    }

    void keys(const std::string& window, const std::vector<std::string>& names) {
        ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", window}).status, 0);
        std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_EQ(x(argv).status, 0);
    }

    proc::Xvfb x_;
};

TEST(KithostNoDisplay, WindowsNeedADisplay) {
    for (std::vector<std::string> args : {std::vector<std::string>{"pick", (kKitSource / kCompany).string(), "1"},
                                          std::vector<std::string>{"forms"}}) {
        auto run = kithost(args, {{"DISPLAY", std::nullopt}});
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err, "kithost: cannot open the display none: DISPLAY is not set\n") << args[0];
        run = kithost(args, {{"DISPLAY", ":nosuch"}});
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err, "kithost: cannot open the display :nosuch (DISPLAY)\n") << args[0];
    }
}

TEST(KithostNoDisplay, ToolkitOptionsNeedTheDisplayToBeRead) {
    auto run = kithost({"pick", "-display", ":nosuch", (kKitSource / kCompany).string(), "1"}, {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kithost: cannot open the display :nosuch (-display), which the X toolkit needs to read its "
              "options\n");
}

struct PickCase {
    std::string catalogue, type, mode;
    std::vector<std::string> keys;
    std::string title, out;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.catalogue << " " << c.type; }

class KithostPick : public KithostGui, public ::testing::WithParamInterface<PickCase> {};

TEST_P(KithostPick, PrintsTheValueTheFieldReceived) {
    const auto& c = GetParam();
    proc::Child pick({KITHOST, "pick", (kKitSource / "common/lists" / c.catalogue).string(), c.type, "--mode", c.mode},
                     x_.env());
    std::string dialog = window(c.title);
    ASSERT_FALSE(dialog.empty()) << pick.err();
    keys(dialog, c.keys);
    EXPECT_EQ(pick.wait(20s), 0) << pick.err();
    EXPECT_EQ(pick.out(), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, KithostPick,
    ::testing::Values(
        // Down moves to the next item and selects it; Return chooses the item
        // under the cursor (the list's default action).
        PickCase{"company.lst", "1", "0", {"Down", "Down", "Return"}, "Company Name", "value: Chinon Industries\n"},
        PickCase{"lancard.lst", "2", "2", {"Down", "Return"}, "Lan Card",
                 "value: 3Com EtherLink III ISA (3C509B)\nver: 3C509B\n"},
        PickCase{"codes.lst", "G", "1", {"Down", "Down", "Return"}, "IRQ Number", "value: 5\n"}),
    [](const auto& info) { return "type_" + info.param.type; });

TEST_F(KithostGui, FormsFillsTheCompanyFieldFromItsPickList) {
    proc::Child forms({KITHOST, "forms"}, x_.env());
    std::string main = window("kithost forms");
    ASSERT_FALSE(main.empty()) << forms.err();
    auto widgets = form_children(main);
    // Per field a label, a text field and its List... button; Quit last.
    ASSERT_EQ(widgets.size(), 9u * 3 + 1) << forms.err();
    click(widgets[2]);

    std::string dialog = window("Company Name");
    ASSERT_FALSE(dialog.empty());
    keys(dialog, {"Down"});
    const std::string shot = std::string(SCREENSHOT_DIR) + "/kithost-forms-picklist.png";
    ASSERT_EQ(x({"import", "-window", "root", shot}).status, 0);
    EXPECT_GT(fs::file_size(shot), 1000u);

    // The dialog's form holds the list, the separator, Ok and Cancel.
    auto buttons = form_children(dialog);
    ASSERT_EQ(buttons.size(), 4u);
    click(buttons[2]);
    EXPECT_TRUE(forms.wait_for_output("Company Name: BusLogic Inc.\n")) << forms.out() << forms.err();

    click(widgets.back());
    EXPECT_EQ(forms.wait(20s), 0) << forms.err();
    EXPECT_EQ(forms.out(), "Company Name: BusLogic Inc.\n");
}

// The X toolkit's standard options go to the toolkit, wherever they stand,
// before kithost reads its command line: here the display itself comes from
// -display alone.
TEST_F(KithostGui, TheToolkitTakesItsOwnOptions) {
    proc::Child forms({KITHOST, "-display", x_.display(), "forms", "-geometry", "700x500+5+6", "-xrm",
                       "*background: gray60", "-fn", "fixed"},
                      {{"DISPLAY", std::nullopt}});
    std::string main = window("kithost forms");
    ASSERT_FALSE(main.empty()) << forms.err();
    auto info = x({"xwininfo", "-id", main});
    EXPECT_NE(info.out.find("Absolute upper-left X:  5\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Absolute upper-left Y:  6\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Width: 700\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Height: 500\n"), std::string::npos) << info.out;
    click(form_children(main).back());
    EXPECT_EQ(forms.wait(20s), 0) << forms.err();
    EXPECT_EQ(forms.err(), "");

    proc::Child pick({KITHOST, "pick", "-display", x_.display(), (kKitSource / "common/lists/codes.lst").string(),
                      "-xrm", "*foreground: black", "G", "--mode", "1", "-bg", "gray80"},
                     {{"DISPLAY", std::nullopt}});
    std::string dialog = window("IRQ Number");
    ASSERT_FALSE(dialog.empty()) << pick.err();
    keys(dialog, {"Down", "Down", "Return"});
    EXPECT_EQ(pick.wait(20s), 0) << pick.err();
    EXPECT_EQ(pick.out(), "value: 5\n");
}

TEST_F(KithostGui, FormsOpensTheListOnReturnInAField) {
    proc::Child forms({KITHOST, "forms"}, x_.env());
    std::string main = window("kithost forms");
    ASSERT_FALSE(main.empty()) << forms.err();
    // The company field has the keyboard focus first; Tab moves to the next.
    keys(main, {"Tab", "Return"});
    std::string dialog = window("Lan Card");
    ASSERT_FALSE(dialog.empty());
    keys(dialog, {"Down", "Down", "Down", "Return"});
    EXPECT_TRUE(forms.wait_for_output("LAN Card: 3Com Fast EtherLink PCI (3C595)  [ver 3C595]\n"))
        << forms.out() << forms.err();
}

TEST_F(KithostGui, ClosingTheFormsWindowCancelsAnOpenListFirst) {
    proc::Child forms({KITHOST, "forms"}, x_.env());
    std::string main = window("kithost forms");
    ASSERT_FALSE(main.empty()) << forms.err();
    click(form_children(main)[2]);
    std::string dialog = window("Company Name");
    ASSERT_FALSE(dialog.empty());
    // An item selected, so that Ok would have written it; Cancel writes nothing.
    keys(dialog, {"Down"});
    ASSERT_TRUE(x_.close_window(main));
    EXPECT_EQ(forms.wait(20s), 0) << forms.err();
    EXPECT_EQ(forms.out(), "Company Name: \n");
    EXPECT_EQ(forms.err(), "");
}

// A site's unit type leaves the forms window as it is: its sizes and
// offsets are pixels, as the pick-list's are.
TEST_F(KithostGui, FormsKeepsItsPixelSizesUnderASiteUnitType) {
    auto layout = [&](const std::vector<std::string>& options) {
        std::vector<std::string> argv{KITHOST, "forms"};
        argv.insert(argv.end(), options.begin(), options.end());
        proc::Child forms(argv, x_.env());
        std::string main = window("kithost forms");
        EXPECT_FALSE(main.empty()) << forms.err();
        auto info = x({"xwininfo", "-id", main});
        std::smatch size;
        std::vector<int> boxes;
        if (std::regex_search(info.out, size, std::regex(R"(Width: (\d+)\n.*Height: (\d+)\n)")))
            boxes = {std::stoi(size[1]), std::stoi(size[2])};
        EXPECT_EQ(boxes.size(), 2u) << info.out;
        auto widgets = form_children(main);
        for (const Box& b : widgets) boxes.insert(boxes.end(), {b.x, b.y, b.w, b.h});
        EXPECT_TRUE(x_.close_window(main));
        EXPECT_EQ(forms.wait(20s), 0) << forms.err();
        EXPECT_EQ(forms.err(), "");
        return boxes;
    };
    const auto pixels = layout({});
    ASSERT_EQ(pixels.size(), 2u + 4u * (9u * 3 + 1));
    EXPECT_EQ(pixels[0], 640);
    for (const char* unit : {"100th_millimeters", "font_units", "1000th_inches"})
        EXPECT_EQ(layout({"-xrm", std::string("*unitType: ") + unit}), pixels) << unit;
}

TEST_F(KithostGui, FormsShowsAMessageDialogWhenACatalogueIsMissing) {
    test_files::ScratchDir empty;
    proc::Child forms({KITHOST, "forms", "--lists", empty.str()}, x_.env());
    std::string main = window("kithost forms");
    ASSERT_FALSE(main.empty()) << forms.err();
    keys(main, {"Return"});
    std::string message = window("kithost message");
    ASSERT_FALSE(message.empty());
    keys(message, {"Return"});
    auto gone = x({"sh", "-c", "for i in $(seq 50); do xdotool search --onlyvisible --name '^kithost message$' "
                               ">/dev/null || exit 0; sleep 0.1; done; exit 1"});
    EXPECT_EQ(gone.status, 0);
    click(form_children(main).back());
    EXPECT_EQ(forms.wait(20s), 0);
    // While the window is up, messages go to the dialog, not to standard error.
    EXPECT_EQ(forms.err(), "");
    EXPECT_EQ(forms.out(), "");
}

}  // namespace
