// The list's font: the fixed-width font a site names for it, else the fixed
// 14-pixel one, loaded once per display and kept; and the dialog's sizes,
// which grow and shrink with it.
#include <X11/Intrinsic.h>

#include <string>

#include "picklist/motif_strings.hpp"
#include "picklist/picklist.hpp"

namespace davo::picklist {

namespace {

constexpr const char* kFontName = "-misc-fixed-medium-r-normal--14-130-75-75-c-70-iso8859-1";
// The height of that font, at which the dialog has the sizes it is given.
constexpr int kFontHeight = 14;

// The display font1 was loaded on; null once that display has closed.
Display* font_display = nullptr;
// What was asked for then: the site's font, or none.
std::string font_asked;

void release_font() {
    xm::free_font_list(fontlist);
    XFreeFont(font_display, font1);
    fontlist = nullptr;
    font1 = nullptr;
    font_display = nullptr;
    font_asked.clear();
}

// Runs while the display is still usable, so the font can be freed properly.
int DisplayClosingCB(Display* dpy, XExtCodes*) {
    if (dpy == font_display) release_font();
    return 0;
}

// The site's pickListFont, read as the form reads its own resources.
std::string site_font(Widget form) {
    static XtResource resource = {const_cast<char*>("pickListFont"),
                                  const_cast<char*>("PickListFont"), XtRString, sizeof(String), 0,
                                  XtRString, nullptr};
    String name = nullptr;
    XtGetApplicationResources(form, &name, &resource, 1, nullptr, 0);
    return name ? name : "";
}

// Rows of one width line up the columns of a company list; a font whose
// characters differ in width is no font for it.
XFontStruct* load_fixed_width(Display* dpy, const char* name) {
    XFontStruct* font = XLoadQueryFont(dpy, name);
    if (font && font->min_bounds.width != font->max_bounds.width) {
        XFreeFont(dpy, font);
        return nullptr;
    }
    return font;
}

}  // namespace

// The font and its font list are made once per display and kept: made at
// every call they would be lost with each dialog. A site's font that cannot
// be loaded, or is not of fixed width, gives way to the fixed one; when that
// cannot be loaded either the list keeps the toolkit's font and a later call
// tries again. A font is kept only while the display's closing will free it:
// kept past that, it would be freed on a closed display, or taken for the
// font of a new display at the same address.
void load_list_font(Widget form) {
    Display* dpy = XtDisplay(form);
    std::string asked = site_font(form);
    if (font1 && font_display == dpy && font_asked == asked) return;
    if (font1) release_font();
    XFontStruct* font = asked.empty() ? nullptr : load_fixed_width(dpy, asked.c_str());
    if (!font) font = XLoadQueryFont(dpy, kFontName);
    if (!font) return;
    XmFontList list =
        call_when_closing(dpy, DisplayClosingCB) ? xm::make_font_list(font, "charset1") : nullptr;
    if (!list) {
        XFreeFont(dpy, font);
        return;
    }
    font1 = font;
    fontlist = list;
    font_display = dpy;
    font_asked = std::move(asked);
}

int scaled(int pixels) {
    if (!font1) return pixels;
    const int height = font1->ascent + font1->descent;
    return (pixels * height + kFontHeight / 2) / kFontHeight;
}

}  // namespace davo::picklist
