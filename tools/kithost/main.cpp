// kithost: a host application for the davororuriv library. Every host call
// of the library is a subcommand whose exit status is the call's result;
// the maintainers' tools and the demo come beside them. Each subcommand
// declares its options and its action in its own file in commands/.
#include <CLI/CLI.hpp>
#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "commands/command.hpp"
#include "gui.hpp"
#include "scoped.hpp"
#include "text_layout.hpp"

// The subcommands, in the order that --help lists them.
#define KITHOST_SUBCOMMANDS(X) \
    X(capture)                 \
    X(stamp)                   \
    X(check)                   \
    X(notes)                   \
    X(journal)                 \
    X(status)                  \
    X(report)                  \
    X(message)                 \
    X(pick)                    \
    X(forms)                   \
    X(seal)                    \
    X(unseal)                  \
    X(inspect)                 \
    X(diff)                    \
    X(doctor)                  \
    X(lint)                    \
    X(kit)                     \
    X(demo)

namespace kithost {
#define KITHOST_DECLARE(name) void add_##name(CLI::App& app, CommandRun& run);
KITHOST_SUBCOMMANDS(KITHOST_DECLARE)
#undef KITHOST_DECLARE
}  // namespace kithost

namespace {

using namespace kithost;

std::string wrapped(const std::string& text, std::size_t width) {
    std::string out;
    for (const auto& line : wrap(text, width)) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// Help within the output's width: descriptions wrap under their column.
class WrappingFormatter : public CLI::Formatter {
public:
    explicit WrappingFormatter(std::size_t width) : width_(width) {}
    std::string make_option_desc(const CLI::Option* opt) const override {
        return wrapped(CLI::Formatter::make_option_desc(opt), room());
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true), wrapped(sub->get_description(), room()),
                                 column_width_);
        return out.str();
    }

private:
    std::size_t room() const { return width_ > column_width_ + 20 ? width_ - column_width_ : 20; }
    std::size_t width_;
};

std::string path_of(const CLI::App* at) {
    std::string path = at->get_name();
    for (const CLI::App* up = at->get_parent(); up; up = up->get_parent()) path = up->get_name() + " " + path;
    return path;
}

std::string subcommand_names(const CLI::App* at) {
    std::string names;
    for (const CLI::App* sub : const_cast<CLI::App*>(at)->get_subcommands([](CLI::App*) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// A word where a subcommand must stand that names none is an error even
// beside --help, which would otherwise print the help of the level above.
void require_known_subcommands(CLI::App& app, int argc, char** argv) {
    CLI::App* at = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.starts_with("-")) return;
        CLI::App* sub = nullptr;
        try {
            sub = at->get_subcommand(word);
        } catch (const CLI::OptionNotFound&) {
        }
        if (sub) {
            at = sub;
            continue;
        }
        if (at->get_require_subcommand_min() > 0)
            throw Failure(kUsage, "\"" + word + "\" is not a subcommand of " + path_of(at) +
                                      "; the subcommands are: " + subcommand_names(at));
        return;
    }
}

// For a command line that stops where a subcommand is required: the word
// given there, if any, and the subcommands that would do. nullopt when the
// parse went past every such place.
std::optional<std::string> missing_subcommand(CLI::App& app) {
    CLI::App* at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    if (at->get_require_subcommand_min() == 0) return std::nullopt;
    const auto rest = app.remaining(true);
    std::string said = path_of(at) + " needs a subcommand";
    if (!rest.empty() && rest.front().starts_with("-"))
        said = rest.front() + " is not an option of " + path_of(at) + ", which needs a subcommand";
    else if (!rest.empty())
        said = "\"" + rest.front() + "\" is not a subcommand of " + path_of(at);
    return said + "; the subcommands are: " + subcommand_names(at);
}

// The words that no subcommand took, in the order of the command line.
std::string extras_in_order(CLI::App& app, int argc, char** argv) {
    CLI::App* at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    std::vector<std::string> rest = at->remaining(true);
    if (rest.empty()) rest = app.remaining(true);
    std::vector<std::string> ordered;
    for (int i = 1; i < argc; ++i) {
        auto it = std::find(rest.begin(), rest.end(), argv[i]);
        if (it == rest.end()) continue;
        ordered.push_back(*it);
        rest.erase(it);
    }
    std::string said = "not expected:";
    for (const auto& w : ordered) said += " " + w;
    const bool toolkit = std::any_of(ordered.begin(), ordered.end(), [](const std::string& w) {
        return w == "-display" || w == "-geometry" || w == "-xrm" || w == "-fn";
    });
    if (toolkit) said += " (the X toolkit's options go with pick and forms)";
    return said;
}

int run(int argc, char** argv) {
    // Before the command line is read: the X toolkit takes its own options.
    std::optional<XConnection> x;
    if (opens_a_window(argc, argv)) x.emplace(argc, argv);
    CommandRun run;
    run.display = x ? &*x : nullptr;
    CLI::App app{
        "kithost: the host of the certification kit's library. Each host call is a\n"
        "subcommand whose exit status is the call's result; messages go to standard\n"
        "error as the user would read them. Start with: kithost demo"};
    app.name("kithost");
    app.formatter(std::make_shared<WrappingFormatter>(output_width()));
    app.require_subcommand(1);
    app.set_version_flag("--version", "kithost 1.0.0");
    app.footer("Bad arguments: a one-line error and exit status 2.");
#define KITHOST_ADD(name) add_##name(app, run);
    KITHOST_SUBCOMMANDS(KITHOST_ADD)
#undef KITHOST_ADD

    try {
        require_known_subcommands(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::string what = e.what();
        if (auto missing = missing_subcommand(app); missing && dynamic_cast<const CLI::RequiredError*>(&e))
            what = *missing;
        if (dynamic_cast<const CLI::ExtrasError*>(&e)) what = extras_in_order(app, argc, argv);
        std::replace(what.begin(), what.end(), '\n', ' ');
        std::cerr << "kithost: " << what << std::endl;
        return kUsage;
    }
    return run.status;
}

}  // namespace

int main(int argc, char** argv) {
    // The codec draws its keys from rand() and never seeds it; a host that
    // does not seed gets the same key for its first seal in every run.
    unsigned seed = 0;
    // Has to come before run, because sealing happens in the callbacks.
    if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) std::srand(seed);
    try {
        return run(argc, argv);
    } catch (const Failure& e) {
        // Failure derives from std::runtime_error, so its handler has to stand before the general
        // one; in the other order a status of 2, as for a directory that cannot be entered, would
        // become 1.
        std::cerr << "kithost: " << e.what() << std::endl;
        return e.status;
    } catch (const std::exception& e) {
        std::cerr << "kithost: " << e.what() << std::endl;
        return 1;
    }
}
