// Memory running out while a pick-list is filled: every allocation of the
// fill is made to fail in turn, through the allocation hook.
#include <gtest/gtest.h>
// gtest goes first: X11 headers define None and Bool as macros.
#include <dlfcn.h>
#include <malloc.h>

#include "alloc_hook.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "catalogue_support.hpp"
#include "dialog_fixture.hpp"
#include "picklist/motif_strings.hpp"

namespace {

namespace pl = davo::picklist;
using catalogue::coded;
using catalogue::record;

struct Catalogue {
    const char* what;
    std::string text;
    int type;
};

void PrintTo(const Catalogue& c, std::ostream* os) { *os << c.what; }

// Long fields, so that a composed company entry is a heap string as well.
std::string longer(std::string_view s) { return std::string(s) + " (a field of some length)"; }

Catalogue company() {
    std::string text = "* companies\r\n";
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        text += record(
            {longer("code " + n), longer("id " + n), longer("Company " + n), longer("Label " + n)});
    }
    return {"company", text, '1'};
}

Catalogue codes() {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        text += coded("A", {"a", "b", "c", "d", "e"});
        text += coded("L" + n, {longer("f1 " + n), longer("f2 " + n), longer("f3 " + n), "f4",
                                longer("f5 " + n)});
    }
    return {"coded", text, 'L'};
}

// Compound strings and font lists made and freed through the pick-list's
// Motif table while one is installed.
struct MotifCounts {
    long strings_made = 0, strings_freed = 0, lists_made = 0, lists_freed = 0;
};
MotifCounts counts;

class CountingMotif {
public:
    CountingMotif() {
        counts = {};
        auto& ops = davo::picklist::xm::ops();
        ops.string_create = [](char* text, XmStringTag tag) {
            ++counts.strings_made;
            return davo::picklist::xm::real_ops().string_create(text, tag);
        };
        ops.string_free = [](XmString s) {
            ++counts.strings_freed;
            davo::picklist::xm::real_ops().string_free(s);
        };
        ops.font_list_create = [](XFontStruct* font, XmStringCharSet charset) {
            ++counts.lists_made;
            return davo::picklist::xm::real_ops().font_list_create(font, charset);
        };
        ops.font_list_free = [](XmFontList list) {
            ++counts.lists_freed;
            davo::picklist::xm::real_ops().font_list_free(list);
        };
    }
    ~CountingMotif() { davo::picklist::xm::ops() = davo::picklist::xm::real_ops(); }
    CountingMotif(const CountingMotif&) = delete;
    CountingMotif& operator=(const CountingMotif&) = delete;
};

class FillFailure : public DialogTest, public ::testing::WithParamInterface<Catalogue> {
protected:
    // getfileinfo on the catalogue with the n-th allocation refused (0: none).
    int open_failing_at(long n) {
        const long before = alloc_hook::allocations();
        alloc_hook::Armed armed(static_cast<std::size_t>(n));
        int result =
            getfileinfo(path_.c_str(), s().parent(), s().field(), GetParam().type, 2, ver_);
        allocations_ = alloc_hook::allocations() - before;
        return result;
    }
    long allocations_ = 0;  // made by the last open
};

TEST_P(FillFailure, EachRefusedAllocationGivesMessage12Once) {
    test_files::spit(path_, GetParam().text);
    ASSERT_EQ(open_failing_at(0), 0);
    const long allocations = allocations_;
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(list()); }));
    click_cancel();
    ASSERT_TRUE(closed());
    ASSERT_GT(allocations, 8);

    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        XmProcessTraversal(s().other_field(), XmTRAVERSE_CURRENT);
        fake_host::reset();
        const long live_before = alloc_hook::live_blocks();
        EXPECT_EQ(open_failing_at(n), -1);
        EXPECT_TRUE(alloc_hook::failed()) << "the refusal was reached";
        s().settle();
        EXPECT_EQ(xsession::dialog_shell(), nullptr);
        EXPECT_EQ(pl::LItem, nullptr);
        EXPECT_EQ(host_focus(), s().field());
        const auto& warnings = fake_host::record().warnings;
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].number, 12);
        EXPECT_TRUE(warnings[0].text_was_null);
        EXPECT_EQ(warnings[0].parent, s().parent());
        fake_host::reset();
        EXPECT_EQ(alloc_hook::live_blocks(), live_before) << "what the fill allocated was freed";
    }
    EXPECT_EQ(field_text(), "");
    EXPECT_EQ(std::string(ver_), kUntouched);
}

// Every compound string made on the way to a failed fill is freed, and no
// font list is made beyond the one kept for the display.
TEST_P(FillFailure, MotifStringsAndFontListsBalance) {
    test_files::spit(path_, GetParam().text);
    ASSERT_EQ(open_failing_at(0), 0);
    const long allocations = allocations_;
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(list()); }));
    click_cancel();
    ASSERT_TRUE(closed());

    long most_strings = 0;
    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        CountingMotif counting;
        EXPECT_EQ(open_failing_at(n), -1);
        s().settle();
        fake_host::reset();
        EXPECT_EQ(counts.strings_made, counts.strings_freed);
        EXPECT_EQ(counts.lists_made, 0);
        EXPECT_EQ(counts.lists_freed, 0);
        most_strings = std::max(most_strings, counts.strings_made);
    }
    // Composing a company entry allocates, so there a fill fails with
    // entries already made.
    if (GetParam().type == '1') {
        EXPECT_GT(most_strings, 0);
    }
}

// The never-shown dialogs go too. The toolkit's own caches move by a few
// bytes a call; a dialog left behind would cost kilobytes each time.
TEST_P(FillFailure, RepeatedFailuresDoNotGrowTheHeap) {
    test_files::spit(path_, GetParam().text);
    auto fail = [&](int times) {
        for (int i = 0; i < times; ++i) {
            EXPECT_EQ(open_failing_at(1 + i % 8), -1);
            s().pump_until([] { return !XtAppPending(xsession::Session::get().app()); });
            fake_host::reset();
        }
    };
    fail(100);
    const std::size_t before = mallinfo2().uordblks;
    const int times = 400;
    fail(times);
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(static_cast<double>(after) - static_cast<double>(before), 256.0 * times)
        << "heap grew by " << (static_cast<double>(after) - static_cast<double>(before)) / times
        << " bytes a call";
}

INSTANTIATE_TEST_SUITE_P(Layouts, FillFailure, ::testing::Values(company(), codes()));

// Without a return widget a refused allocation gives the same message, and
// the focus stays where the host had it.
TEST_F(DialogTest, RefusedAllocationWithoutAReturnWidget) {
    const Catalogue catalogue = codes();
    test_files::spit(path_, catalogue.text);
    XmProcessTraversal(s().other_field(), XmTRAVERSE_CURRENT);
    // The first call makes what the toolkit keeps; the second is counted.
    long allocations = 0;
    for (int call = 0; call < 2; ++call) {
        const long before = alloc_hook::allocations();
        ASSERT_EQ(getfileinfo(path_.c_str(), s().parent(), nullptr, catalogue.type, 0, ver_), 0);
        allocations = alloc_hook::allocations() - before;
        ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(list()); }));
        click_cancel();
        ASSERT_TRUE(closed());
    }
    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        fake_host::reset();
        int result = 0;
        bool refused = false;
        {
            alloc_hook::Armed armed(static_cast<std::size_t>(n));
            result = getfileinfo(path_.c_str(), s().parent(), nullptr, catalogue.type, 0, ver_);
            refused = alloc_hook::failed();
        }
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(refused) << "the refusal was reached";
        s().settle();
        EXPECT_EQ(xsession::dialog_shell(), nullptr);
        ASSERT_EQ(fake_host::record().warnings.size(), 1u);
        EXPECT_EQ(fake_host::record().warnings[0].number, 12);
        EXPECT_EQ(host_focus(), s().other_field());
    }
    EXPECT_EQ(field_text(), "");
}

// The chosen text reaches the field as it is when there is no memory to
// convert it into the locale's character set.
TEST_F(DialogTest, ChoiceWithoutMemoryToConvertArrivesAsItIs) {
    test_files::spit(path_, codes().text);
    ASSERT_EQ(getfileinfo(path_.c_str(), s().parent(), s().field(), codes().type, 2, ver_), 0);
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(list()); }));
    s().settle();
    select_row(2);
    {
        // The first allocation after the click is the conversion's.
        alloc_hook::Armed armed(1);
        click_ok();
        ASSERT_TRUE(closed());
        EXPECT_TRUE(alloc_hook::failed()) << "the refusal was reached";
    }
    EXPECT_EQ(field_text(), longer("f3 1"));
    EXPECT_EQ(std::string(ver_), longer("f2 1"));
    EXPECT_EQ(value_changes_, 1);
}

// Whatever is thrown inside getfileinfo, here by the host's warnmes for want
// of memory, is its failure and never reaches the host.
TEST_F(DialogTest, AnExceptionInsideGetfileinfoIsItsFailure) {
    const std::string missing = (dir_ / "no-such-catalogue").string();
    fake_host::reset();
    const long before = alloc_hook::allocations();
    ASSERT_EQ(getfileinfo(missing.c_str(), s().parent(), s().field(), 'G', 0, ver_), -1);
    const long allocations = alloc_hook::allocations() - before;
    ASSERT_EQ(fake_host::record().warnings.size(), 1u);
    ASSERT_GT(allocations, 0) << "the host's warnmes allocates";
    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        fake_host::reset();
        int result = 0;
        {
            alloc_hook::Armed armed(static_cast<std::size_t>(n));
            result = getfileinfo(missing.c_str(), s().parent(), s().field(), 'G', 0, ver_);
            EXPECT_TRUE(alloc_hook::failed()) << "the refusal was reached";
        }
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(fake_host::record().warnings.empty()) << "warnmes threw before it recorded";
    }
    s().settle();
    EXPECT_EQ(xsession::dialog_shell(), nullptr);
    EXPECT_STREQ(ver_, std::string(kUntouched).c_str());
}

// What Xlib is asked for on the way to the list's font: the fonts loaded
// are counted (without allocating, which the tests above count), and the
// closing hook is refused (as when Xlib's own memory runs out) while
// `refuse_closing_hook` is set.
int fonts_loaded = 0;
Font last_font_loaded = 0;
bool refuse_closing_hook = false;

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" XFontStruct* XLoadQueryFont(Display* dpy, const char* name) {
    static const auto load = real<XFontStruct* (*)(Display*, const char*)>("XLoadQueryFont");
    XFontStruct* font = load(dpy, name);
    if (font) {
        ++fonts_loaded;
        last_font_loaded = font->fid;
    }
    return font;
}

extern "C" XExtCodes* XAddExtension(Display* dpy) {
    static const auto add = real<XExtCodes* (*)(Display*)>("XAddExtension");
    return refuse_closing_hook ? nullptr : add(dpy);
}

namespace {

bool bad_font = false;
int NoteBadFont(Display*, XErrorEvent* e) {
    if (e->error_code == BadFont) bad_font = true;
    return 0;
}

// Whether the server still knows `font`: a font the client freed is gone.
bool font_alive(Display* dpy, Font font) {
    XSync(dpy, False);
    bad_font = false;
    XErrorHandler previous = XSetErrorHandler(NoteBadFont);
    XFontStruct* info = XQueryFont(dpy, font);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (info) XFreeFontInfo(nullptr, info, 1);
    return info && !bad_font;
}

enum class Refused { font_list, closing_hook };

void PrintTo(Refused r, std::ostream* os) {
    *os << (r == Refused::font_list ? "the font list" : "the closing hook");
}

class FontRefusal : public DialogTest, public ::testing::WithParamInterface<Refused> {};

// A font list that cannot be made, or a display whose closing cannot be
// made to free the font, leaves no font loaded: the dialog opens in the
// toolkit's font, and the next call tries again. The font is loaded anew
// on a display it was not loaded on yet.
TEST_P(FontRefusal, LeavesNoFontBehind) {
    test_files::spit(path_, codes().text);
    xsession::SecondDisplay other;
    fonts_loaded = 0;
    auto& ops = pl::xm::ops();
    if (GetParam() == Refused::font_list)
        ops.font_list_create = [](XFontStruct*, XmStringCharSet) -> XmFontList { return nullptr; };
    else
        refuse_closing_hook = true;
    const int result = getfileinfo(path_.c_str(), other.parent(), other.field(), codes().type, 0, ver_);
    ops = pl::xm::real_ops();
    refuse_closing_hook = false;
    ASSERT_EQ(result, 0);
    ASSERT_EQ(fonts_loaded, 1) << "the font was loaded";
    EXPECT_FALSE(font_alive(other.display(), last_font_loaded)) << "the font was left loaded";
    EXPECT_EQ(pl::font1, nullptr);
    EXPECT_EQ(pl::fontlist, nullptr);
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(other.dialog_part("Form*List")); }));
    s().click(xsession::centre(other.dialog_part("Form.Cancel")));
    ASSERT_TRUE(s().pump_until([&] { return !other.dialog_shell(); }));

    // Made at the next call, the font is the one the list shows and stays.
    ASSERT_EQ(getfileinfo(path_.c_str(), other.parent(), other.field(), codes().type, 0, ver_), 0);
    ASSERT_NE(pl::font1, nullptr);
    EXPECT_TRUE(font_alive(other.display(), pl::font1->fid));
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(other.dialog_part("Form*List")); }));
    s().click(xsession::centre(other.dialog_part("Form.Cancel")));
    ASSERT_TRUE(s().pump_until([&] { return !other.dialog_shell(); }));
}

// A site's font for the list, set in the display's resources as xrdb would.
void site_font(Display* dpy, const std::string& name) {
    XrmDatabase db = XtDatabase(dpy);
    XrmPutLineResource(&db, ("*pickListFont: " + name).c_str());
}

// A site's font is loaded once and kept while the site names it; another,
// none, or one that is not taken, replaces it, and the font it replaces is
// freed on the server. Changing fonts over and over leaves nothing behind.
TEST_F(DialogTest, SiteFontsAreKeptWhileNamedAndFreedWhenReplaced) {
    test_files::spit(path_, codes().text);
    xsession::SecondDisplay other;
    auto cancelled = [&] {
        EXPECT_EQ(getfileinfo(path_.c_str(), other.parent(), other.field(), codes().type, 0, ver_),
                  0);
        EXPECT_TRUE(s().pump_until([&] { return xsession::viewable(other.dialog_part("Form*List")); }));
        s().click(xsession::centre(other.dialog_part("Form.Cancel")));
        EXPECT_TRUE(s().pump_until([&] { return !other.dialog_shell(); }));
        return pl::font1 ? pl::font1->fid : Font(0);
    };
    const Font fixed = cancelled();
    ASSERT_NE(fixed, Font(0));
    struct Step {
        const char* font;
        int height;  // of the font the list gets
        bool loads_anew;
    };
    const Step steps[] = {
        {"10x20", 20, true},
        {"10x20", 20, false},
        {"-sony-fixed-medium-r-normal--24-170-100-100-c-120-iso8859-1", 24, true},
        {"", 14, true},
        {"-adobe-helvetica-medium-r-normal--24-*-*-*-p-*-iso8859-1", 14, true},
        {"no-such-font", 14, true},
    };
    Font before = fixed;
    for (const Step& step : steps) {
        site_font(other.display(), step.font);
        fonts_loaded = 0;
        const Font now = cancelled();
        ASSERT_NE(pl::font1, nullptr) << step.font;
        EXPECT_EQ(pl::font1->ascent + pl::font1->descent, step.height) << step.font;
        EXPECT_EQ(now != before, step.loads_anew) << step.font;
        EXPECT_EQ(fonts_loaded > 0, step.loads_anew) << step.font;
        if (now != before) {
            EXPECT_FALSE(font_alive(other.display(), before)) << step.font;
        }
        EXPECT_TRUE(font_alive(other.display(), now)) << step.font;
        before = now;
    }
    // A dialog's opening costs the toolkit's caches some bytes whatever the
    // font; a font and font list left behind at each change would cost
    // kilobytes more than the same dialogs in one font.
    auto growth = [&](bool changing, int times) {
        const std::size_t heap_before = mallinfo2().uordblks;
        for (int i = 0; i < times; ++i) {
            site_font(other.display(), changing && i % 2 ? "" : "10x20");
            cancelled();
        }
        return static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap_before);
    };
    growth(true, 20);
    const int times = 100;
    const double same = growth(false, times), changing = growth(true, times);
    EXPECT_LT(changing - same, 1024.0 * times)
        << "heap grew by " << (changing - same) / times << " bytes a change more than without";
}

INSTANTIATE_TEST_SUITE_P(Refusals, FontRefusal,
                         ::testing::Values(Refused::font_list, Refused::closing_hook),
                         [](const auto& info) {
                             return info.param == Refused::font_list ? "FontList" : "ClosingHook";
                         });

}  // namespace
