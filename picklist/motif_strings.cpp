/*
 * Keeps Motif's calls twice, as a constant table and a replaceable copy.
 */
#include "picklist/motif_strings.hpp"

namespace davo::picklist::xm {
namespace {

constexpr Ops kReal{XmStringCreate, XmStringFree, XmFontListCreate, XmFontListFree};

}  // namespace

const Ops& real_ops() { return kReal; }

Ops& ops() {
    // Copied on the first call only, so replaced entries persist.
    static Ops live = kReal;
    return live;
}

}  // namespace davo::picklist::xm
