// The three services that the library requires of its host. kithost
// defines them (exported from the executable, so the library binds to them
// at load time) and delivers what they receive through replaceable hooks:
// printing by default, collecting in the demo, dialogs while a window is up.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "davororuriv.h"

namespace kithost {

// What GetMessage writes for `number` and `arg` (which may be null for the
// numbers that read none).
std::string message_text(int number, const char* arg);
// The text a user reads when warnmes gets `number` and `text`: the text
// itself for number 0, else message_text.
std::string render_message(int number, const char* text);

struct HostHooks {
    // warnmes, with the rendered text.
    std::function<void(Widget parent, int number, const std::string& text)> show;
    // env_set_var, after the variable has been kept.
    std::function<void(const std::string& name, const std::string& value)> variable;
    // make_gennote; the result goes back to the library (0: go on).
    std::function<int(const std::string& text)> note;
};

// Printing hooks: messages to standard error, variables as NAME=VALUE and
// notes as "note: TEXT" on standard output.
HostHooks printing_hooks();

// Installs hooks for a while; the previous ones come back afterwards.
class ScopedHooks {
public:
    explicit ScopedHooks(HostHooks hooks);
    ~ScopedHooks();
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;

private:
    HostHooks saved_;
};

// What a piece of work made the host services receive.
struct Collected {
    std::vector<std::string> messages;
    std::vector<std::string> notes;
};
// Hooks that append to `into` and print nothing.
HostHooks collecting_hooks(Collected& into);

// The host's command environment: every variable the library has set.
const std::map<std::string, std::string>& host_variables();

}  // namespace kithost
