#include "host_services.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace kithost {

namespace {

// Room for the longest fixed part of any message and a terminating NUL, on
// top of the argument itself.
constexpr std::size_t kMessageRoom = 175;

HostHooks& current() {
    static HostHooks hooks = printing_hooks();
    return hooks;
}

std::map<std::string, std::string>& variables() {
    static std::map<std::string, std::string> vars;
    return vars;
}

}  // namespace

std::string message_text(int number, const char* arg) {
    std::vector<char> buf(kMessageRoom + (arg ? std::strlen(arg) : 0), '\0');
    GetMessage(buf.data(), number, arg);
    return buf.data();
}

std::string render_message(int number, const char* text) {
    if (number == 0) return text ? text : "";
    return message_text(number, text);
}

HostHooks printing_hooks() {
    return HostHooks{
        [](Widget, int, const std::string& text) { std::cerr << text << std::endl; },
        [](const std::string& name, const std::string& value) {
            std::cout << name << '=' << value << std::endl;
        },
        [](const std::string& text) {
            std::cout << "note: " << text << std::endl;
            return 0;
        },
    };
}

HostHooks collecting_hooks(Collected& into) {
    return HostHooks{
        [&into](Widget, int, const std::string& text) { into.messages.push_back(text); },
        [](const std::string&, const std::string&) {},
        [&into](const std::string& text) {
            into.notes.push_back(text);
            return 0;
        },
    };
}

ScopedHooks::ScopedHooks(HostHooks hooks) : saved_(std::move(current())) {
    current() = std::move(hooks);
}

ScopedHooks::~ScopedHooks() { current() = std::move(saved_); }

const std::map<std::string, std::string>& host_variables() { return variables(); }

}  // namespace kithost

// The host services. Nothing may be thrown back into the library.
#define KITHOST_SERVICE extern "C" __attribute__((visibility("default")))

KITHOST_SERVICE int warnmes(Widget parent, int number, const char* text) {
    try {
        kithost::current().show(parent, number, kithost::render_message(number, text));
    } catch (...) {
        std::fputs("kithost: a message could not be shown\n", stderr);
    }
    return 0;
}

KITHOST_SERVICE int env_set_var(const char* name, const char* value) {
    try {
        std::string n = name ? name : "";
        std::string v = value ? value : "";
        kithost::variables()[n] = v;
        kithost::current().variable(n, v);
    } catch (...) {
        std::fputs("kithost: a variable could not be set\n", stderr);
    }
    return 0;
}

KITHOST_SERVICE int make_gennote(gennote* note) {
    if (!note) return 1;
    try {
        // The library may write the next note into the same record as soon
        // as this returns: the hook gets its own copy of the text.
        std::string text(note->text, strnlen(note->text, sizeof note->text));
        return kithost::current().note(text);
    } catch (...) {
        std::fputs("kithost: a note could not be filed\n", stderr);
        return 1;
    }
}
