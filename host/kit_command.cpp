#include "host/kit_command.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace davo {

std::string shell_word(std::string_view word) {
    std::string quoted = "'";
    if (!word.empty() && word.front() == '-') quoted += "./";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

KitCommand& KitCommand::arg(std::string_view word) {
    line_ += ' ';
    line_ += shell_word(word);
    return *this;
}

KitCommand& KitCommand::append_output_to(std::string_view path) {
    line_ += " >> ";
    line_ += shell_word(path);
    return *this;
}

bool KitCommand::run() const {
    // The child inherits our stdio buffers' descriptors; flush so that
    // nothing the host had buffered is written twice or out of order.
    std::fflush(nullptr);
    int status = std::system(line_.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace davo
