// Before hours of tests: every condition of this machine and kit under which
// the library or kithost would later have to answer "cannot tell" or fail,
// each with its remedy. Nothing of the kit is changed.
#pragma once

#include <iosfwd>
#include <string>

namespace kithost {

// 0 when there is none; 1 when there is one at least.
int examine_kit(const std::string& root, std::ostream& out);

}  // namespace kithost
