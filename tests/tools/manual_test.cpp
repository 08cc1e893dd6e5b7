// kithost(1) as man renders it: every subcommand has its entry, whose tag
// stands whole on its own line, and the entries say what the help says.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "kit_fixture.hpp"

namespace {

using namespace kit_test;
using namespace std::chrono_literals;

const fs::path kManual = fs::path(MAN_DIR) / "kithost.1";

// The manual as plain text, at the width man uses on an 80-column terminal.
std::string rendered() {
    auto run = proc::run({"groff", "-man", "-Tutf8", "-P-cbou", "-ww", kManual.string()}, {}, {}, {}, 30s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "groff warns";
    return run.out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The subcommands that `kithost [PATH] --help` lists, each with its path:
// "capture", ..., "status set".
std::vector<std::string> subcommands(const std::string& path = "") {
    std::vector<std::string> args;
    std::istringstream words(path);
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back("--help");
    auto help = kithost(args);
    EXPECT_EQ(help.status, 0) << path;
    std::vector<std::string> names;
    bool listed = false;
    for (const auto& line : lines_of(help.out)) {
        if (line == "Subcommands:") {
            listed = true;
            continue;
        }
        if (!listed) continue;
        if (!line.starts_with("  ")) break;
        // A description that wraps goes on under its column.
        if (line[2] == ' ') continue;
        std::string name = (path.empty() ? "" : path + " ") + line.substr(2, line.find(' ', 2) - 2);
        auto nested = subcommands(name);
        if (nested.empty())
            names.push_back(name);
        else
            names.insert(names.end(), nested.begin(), nested.end());
    }
    return names;
}

// Brackets that open and close in order, none left open.
bool balanced(std::string_view text) {
    int depth = 0;
    for (char c : text) {
        if (c == '[') ++depth;
        if (c == ']' && --depth < 0) return false;
    }
    return depth == 0;
}

// The tag of a .TP entry starts at the section's indent of 7 columns, its
// text at 14; a tag split over two roff lines puts its end into the text.
TEST(KithostManual, EverySubcommandsTagRendersWholeOnOneLine) {
    if (!proc::on_path("groff")) GTEST_SKIP() << "groff is not installed (package groff-base)";
    // The subcommands' entries: from the first subsection of DESCRIPTION
    // (host calls) to the next section, where only tags stand at 7 columns.
    auto all = lines_of(rendered());
    auto from = std::find(all.begin(), all.end(), "   Host calls");
    auto to = std::find_if(from, all.end(),
                           [](const std::string& l) { return !l.empty() && l[0] != ' '; });
    ASSERT_NE(to, all.end());
    const std::vector<std::string> lines(from, to);
    const auto names = subcommands();
    ASSERT_GE(names.size(), 18u);
    for (const auto& name : names) {
        int tags = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string& tag = lines[i];
            if (!tag.starts_with("       " + name) || tag[7] == ' ') continue;
            if (tag.size() > 7 + name.size() && tag[7 + name.size()] != ' ') continue;
            ++tags;
            EXPECT_TRUE(balanced(tag)) << "tag of " << name << ": " << tag;
            const std::string& text = lines[i + 1];
            ASSERT_TRUE(text.starts_with("              ")) << "text of " << name << ": " << text;
            const std::string first_word = text.substr(14, text.find(' ', 14) - 14);
            EXPECT_TRUE(first_word.find_first_of("[]") == std::string::npos)
                << "text of " << name << " begins with part of its tag: " << text;
        }
        EXPECT_EQ(tags, 1) << name;
    }
}

TEST(Manuals, RenderWithoutWarnings) {
    if (!proc::on_path("groff")) GTEST_SKIP() << "groff is not installed (package groff-base)";
    for (const char* page : {"kithost.1", "davororuriv.3"}) {
        auto run = proc::run({"groff", "-man", "-Tutf8", "-ww", "-z", (fs::path(MAN_DIR) / page).string()});
        EXPECT_EQ(run.status, 0) << page;
        EXPECT_EQ(run.err, "") << page;
    }
}

// Rendered for an 80-column terminal, no line runs past the 80th column:
// lines set without filling (the synopsis, the examples) are not wrapped.
TEST(Manuals, NoLineWiderThan80Columns) {
    if (!proc::on_path("groff")) GTEST_SKIP() << "groff is not installed (package groff-base)";
    for (const char* page : {"kithost.1", "davororuriv.3"}) {
        auto run =
            proc::run({"groff", "-man", "-Tascii", "-P-cbou", "-rLL=78n", (fs::path(MAN_DIR) / page).string()});
        ASSERT_EQ(run.status, 0) << page;
        for (const auto& line : lines_of(run.out)) EXPECT_LE(line.size(), 80u) << page << ": " << line;
    }
}

// Every failure code of capture that the manual gives, its help gives too.
TEST(KithostManual, CaptureHelpGivesTheManualsFailureCodes) {
    const std::string codes =
        "1 sysconf failed or the root stayed locked, 2 its report cannot be read, 3 the report names more than "
        "32,768 drivers, 4 cksum cannot be run for a driver, 5 the snapshot cannot be sealed.";
    auto flat = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    };
    auto help = kithost({"capture", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(flat(help.out).find(codes), std::string::npos) << help.out;
    EXPECT_NE(flat(test_files::slurp(kManual)).find(codes), std::string::npos);
}

}  // namespace
