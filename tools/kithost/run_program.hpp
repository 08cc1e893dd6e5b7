// Runs one of the kit's commands as a program, without a shell in between,
// so that paths reach it as single words whatever characters they hold.
#pragma once

#include <string>
#include <vector>

namespace kithost {

// Its exit status; -1 when it cannot be started or does not exit normally.
// It inherits kithost's environment and standard streams.
int run_program(std::vector<std::string> words);

}  // namespace kithost
