#include "picklist/field_text.hpp"

#include <Xm/Xm.h>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <memory>
#include <type_traits>

namespace davo::picklist {

namespace {

struct IconvClose {
    void operator()(iconv_t cd) const noexcept { iconv_close(cd); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

// What the C library calls the character set of its C and POSIX locales.
bool is_ascii(const char* codeset) {
    for (const char* name : {"ANSI_X3.4-1968", "ASCII", "US-ASCII", "646"})
        if (strcasecmp(codeset, name) == 0) return true;
    return false;
}

// Converts `in` through `cd`, appending to `out`; false when `in` holds a
// character that the target has no code for, which is then left at `in`.
bool convert(iconv_t cd, std::string_view& in, std::string& out) {
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    bool whole = true;
    for (;;) {
        char buffer[256];
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        std::size_t rc = iconv(cd, src_left ? &src : nullptr, &src_left, &dst, &dst_left);
        out.append(buffer, dst - buffer);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno != E2BIG) {
            whole = false;
            break;
        }
    }
    in.remove_prefix(in.size() - src_left);
    return whole;
}

}  // namespace

std::string field_text(std::string_view latin1) {
    const char* codeset = nl_langinfo(CODESET);
    // The C library names a codeset for every locale, "" at worst.
    if (is_ascii(codeset)) return std::string(latin1);
    iconv_t opened = iconv_open(codeset, "ISO-8859-1");
    if (opened == reinterpret_cast<iconv_t>(-1)) return std::string(latin1);
    Converter cd(opened);
    std::string out;
    out.reserve(latin1.size());
    std::string_view rest = latin1;
    while (!convert(cd.get(), rest, out)) {
        // Every byte is a character of ISO 8859-1, so only the target can
        // refuse one: it gives way to a question mark in the target's code.
        rest.remove_prefix(1);
        std::string_view mark = "?";
        convert(cd.get(), mark, out);
    }
    // A stateful target returns to its initial shift state.
    std::string_view none;
    convert(cd.get(), none, out);
    return out;
}

void write_field(Widget field, const char* latin1) noexcept {
    try {
        const std::string text = field_text(latin1);
        XtVaSetValues(field, XmNvalue, text.c_str(), nullptr);
    } catch (...) {  // only the allocations can fail
        XtVaSetValues(field, XmNvalue, latin1, nullptr);
    }
}

}  // namespace davo::picklist
