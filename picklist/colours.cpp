// The dialog's colours where a site's would hide what the operator needs to
// see: text of the background's colour, a selected row drawn like the
// others, a keyboard focus that leaves no mark. Only such colours are
// changed; every other look of a site stays as it is.
#include <Xm/List.h>

#include <cstddef>
#include <cstdlib>

#include "picklist/picklist.hpp"

namespace davo::picklist {

namespace {

// How bright `pixel` is in w's colormap, from 0 to 1000 * 0xFFFF.
long brightness(Widget w, Pixel pixel) {
    Colormap colormap = 0;
    XtVaGetValues(w, XmNcolormap, &colormap, nullptr);
    XColor colour{};
    colour.pixel = pixel;
    XQueryColor(XtDisplay(w), colormap, &colour);
    return 299l * colour.red + 587l * colour.green + 114l * colour.blue;
}

// Colours closer in brightness than a sixteenth of the range cannot be told
// apart at a glance. The shades Motif derives from a background, for its
// select colour among them, differ by more.
bool hard_to_tell(Widget w, Pixel a, Pixel b) {
    return std::labs(brightness(w, a) - brightness(w, b)) < 1000l * 0xFFFF / 16;
}

// Black or white, whichever stands out on `background` in w's colormap.
Pixel standing_out(Widget w, Pixel background) {
    Screen* screen = XtScreen(w);
    return brightness(w, background) >= 1000l * 0x8000 ? BlackPixelOfScreen(screen)
                                                        : WhitePixelOfScreen(screen);
}

// The thickness the toolkit gives a highlight by default.
constexpr Dimension kHighlight = 2;

}  // namespace

void keep_readable(Widget w) {
    Pixel foreground = 0, background = 0;
    XtVaGetValues(w, XmNforeground, &foreground, XmNbackground, &background, nullptr);
    if (foreground == background)
        XtVaSetValues(w, XmNforeground, standing_out(w, background), nullptr);
}

std::optional<Pixel> readable_foreground(Widget parent, const char* name, const char* widget_class) {
    struct Colours {
        Pixel foreground, background;
    } site{};
    constexpr Pixel kUnset = ~Pixel{0};
    XtResource resources[] = {
        {const_cast<char*>(XmNforeground), const_cast<char*>(XmCForeground),
         const_cast<char*>(XmRPixel), sizeof(Pixel), offsetof(Colours, foreground),
         const_cast<char*>(XmRImmediate), reinterpret_cast<XtPointer>(kUnset)},
        {const_cast<char*>(XmNbackground), const_cast<char*>(XmCBackground),
         const_cast<char*>(XmRPixel), sizeof(Pixel), offsetof(Colours, background),
         const_cast<char*>(XmRImmediate), reinterpret_cast<XtPointer>(kUnset)},
    };
    XtGetSubresources(parent, &site, const_cast<char*>(name), const_cast<char*>(widget_class),
                      resources, XtNumber(resources), nullptr, 0);
    if (site.foreground == kUnset || site.foreground != site.background) return std::nullopt;
    return standing_out(parent, site.background);
}

// A selected row is drawn on the select colour, its text in the list's
// foreground. Where either would make the row look like the others or hide
// its text, the row is drawn the other way round, text and background
// swapped, as the toolkit does by default.
void keep_selection_visible(Widget list) {
    Pixel select = 0, foreground = 0, background = 0;
    XtVaGetValues(list, XmNselectColor, &select, XmNforeground, &foreground, XmNbackground,
                  &background, nullptr);
    // The list has turned a site's other named choices into colours.
    if (select == XmREVERSED_GROUND_COLORS) return;
    if (hard_to_tell(list, select, background) || hard_to_tell(list, select, foreground))
        XtVaSetValues(list, XmNselectColor, XmREVERSED_GROUND_COLORS, nullptr);
}

// The widget with the keyboard is marked by its highlight, drawn over its
// parent's background: it gets a thickness where a site gives none, and a
// colour that stands out where the site's does not.
void keep_focus_visible(Widget w) {
    Dimension thickness = 0;
    Pixel highlight = 0, around = 0;
    XtVaGetValues(w, XmNhighlightThickness, &thickness, XmNhighlightColor, &highlight, nullptr);
    XtVaGetValues(XtParent(w), XmNbackground, &around, nullptr);
    if (thickness == 0) XtVaSetValues(w, XmNhighlightThickness, kHighlight, nullptr);
    if (hard_to_tell(w, highlight, around))
        XtVaSetValues(w, XmNhighlightColor, standing_out(w, around), nullptr);
}

}  // namespace davo::picklist
