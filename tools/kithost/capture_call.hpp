// b_sysfileinfo as kithost calls it: the commands' complaints passed on,
// except cksum's for each driver on a machine without the kernel
// configuration tree, which is said once instead.
#pragma once

#include <string>

namespace kithost {

// Captures ROOT/common/hbainfo; the call's result.
int capture_and_explain(const std::string& root, const std::string& variable);

}  // namespace kithost
