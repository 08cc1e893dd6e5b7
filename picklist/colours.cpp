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

Cardinal visible_button_look(Widget form, const char* name, Arg* args, Cardinal n) {
    struct Look {
        Pixel foreground, background, highlight;
        Dimension thickness;
    } site{};
    constexpr Pixel kUnset = ~Pixel{0};
    constexpr Dimension kUnsetThickness = ~Dimension{0};
    auto pixel = [&](const char* resource, const char* resource_class, std::size_t offset) {
        return XtResource{const_cast<char*>(resource), const_cast<char*>(resource_class),
                          const_cast<char*>(XmRPixel), sizeof(Pixel), static_cast<Cardinal>(offset),
                          const_cast<char*>(XmRImmediate), reinterpret_cast<XtPointer>(kUnset)};
    };
    XtResource resources[] = {
        pixel(XmNforeground, XmCForeground, offsetof(Look, foreground)),
        pixel(XmNbackground, XmCBackground, offsetof(Look, background)),
        pixel(XmNhighlightColor, XmCHighlightColor, offsetof(Look, highlight)),
        {const_cast<char*>(XmNhighlightThickness), const_cast<char*>(XmCHighlightThickness),
         const_cast<char*>(XmRDimension), sizeof(Dimension), offsetof(Look, thickness),
         const_cast<char*>(XmRImmediate), reinterpret_cast<XtPointer>(kUnsetThickness)},
    };
    XtGetSubresources(form, &site, const_cast<char*>(name), const_cast<char*>("XmPushButton"),
                      resources, XtNumber(resources), nullptr, 0);
    if (site.foreground != kUnset && site.foreground == site.background) {
        XtSetArg(args[n], XmNforeground, standing_out(form, site.background)); ++n;
    }
    if (site.thickness == 0) {
        XtSetArg(args[n], XmNhighlightThickness, kHighlight); ++n;
    }
    // The highlight is drawn over the form's background.
    Pixel around = 0;
    XtVaGetValues(form, XmNbackground, &around, nullptr);
    if (site.highlight != kUnset && hard_to_tell(form, site.highlight, around)) {
        XtSetArg(args[n], XmNhighlightColor, standing_out(form, around)); ++n;
    }
    return n;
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

// The list with the keyboard is marked by its highlight, drawn over its
// parent's background: it gets a thickness where a site gives none, and a
// colour that stands out where the site's does not.
void keep_focus_visible(Widget list) {
    Dimension thickness = 0;
    Pixel highlight = 0, around = 0;
    XtVaGetValues(list, XmNhighlightThickness, &thickness, XmNhighlightColor, &highlight, nullptr);
    XtVaGetValues(XtParent(list), XmNbackground, &around, nullptr);
    if (thickness == 0) XtVaSetValues(list, XmNhighlightThickness, kHighlight, nullptr);
    if (hard_to_tell(list, highlight, around))
        XtVaSetValues(list, XmNhighlightColor, standing_out(list, around), nullptr);
}

}  // namespace davo::picklist
