// The host services for test programs: every call is recorded so that tests
// can check what the library asked the host to do.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "davororuriv.h"

namespace fake_host {

struct Warning {
    Widget parent;
    int number;
    std::string text;      // the text argument ("" for null)
    bool text_was_null;
    std::string rendered;  // what the user would read
};

struct Record {
    std::vector<Warning> warnings;
    std::map<std::string, std::string> variables;
    std::vector<std::pair<std::string, std::string>> variable_sets;
    std::vector<std::string> notes;
    // Answer of make_gennote for the n-th call (0-based); 0 when not listed.
    std::function<int(std::size_t)> note_answer;
};

Record& record();
void reset();

}  // namespace fake_host
