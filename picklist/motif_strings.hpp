// The Motif calls that make and free the pick-list's compound strings and
// font lists, behind one table so that tests can count them: what the toolkit
// does not free shows only as a slow growth of the heap.
#pragma once

#include <Xm/Xm.h>

namespace davo::picklist::xm {

struct Ops {
    XmString (*string_create)(char* text, XmStringTag tag);
    void (*string_free)(XmString s);
    XmFontList (*font_list_create)(XFontStruct* font, XmStringCharSet charset);
    void (*font_list_free)(XmFontList list);
};

// The live table; starts as Motif's calls.
Ops& ops();
// Motif's calls, for tests that wrap them.
const Ops& real_ops();

// A compound string of `text` in the default character set; Motif copies
// the text.
inline XmString make_string(const char* text) {
    return ops().string_create(const_cast<char*>(text),
                               const_cast<char*>(XmSTRING_DEFAULT_CHARSET));
}
inline void free_string(XmString s) { ops().string_free(s); }
inline XmFontList make_font_list(XFontStruct* font, const char* charset) {
    return ops().font_list_create(font, const_cast<char*>(charset));
}
inline void free_font_list(XmFontList list) { ops().font_list_free(list); }

}  // namespace davo::picklist::xm
