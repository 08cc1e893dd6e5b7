/*
 * Runs real commands through KitCommand and judges them by the output file and by the result of
 * run(). The words and paths hold characters the shell treats specially, so a gap in the quoting
 * shows up as changed output or as the canary file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "host/kit_command.hpp"
#include "test_files.hpp"

namespace {

using test_files::ScratchDir;
using test_files::slurp;

// Hostile words reach the command as one argument each and run nothing.
TEST(KitCommand, EveryWordArrivesWholeAndNothingElseRuns) {
    ScratchDir dir;
    const auto canary = dir / "canary";
    const std::string words[] = {
        "plain",
        "with blanks  and\ttab",
        "it's",
        "\"double\"",
        "$(touch " + canary.string() + ")",
        "`touch " + canary.string() + "`",
        "; touch " + canary.string(),
        "| touch " + canary.string(),
        "line\nbreak",
        "$HOME",
        "*",
        "-n",
        "",
    };
    for (const auto& w : words) {
        auto out = dir / "out";
        // The command appends, so the previous word's output must go first.
        std::filesystem::remove(out);
        davo::KitCommand cmd("printf '%s|' ");
        ASSERT_TRUE(cmd.arg(w).arg("second").append_output_to(out.string()).run()) << w;
        // printf repeats its format for each argument, so the bars show where words end; a leading
        // dash gains "./", and "-n" gives "./-n|second|".
        std::string expected = (w.starts_with("-") ? "./" + w : w) + "|second|";
        EXPECT_EQ(slurp(out), expected);
        EXPECT_FALSE(std::filesystem::exists(canary)) << w;
    }
}

TEST(KitCommand, AppendsToAFileNamedByAHostilePath) {
    ScratchDir dir;
    auto out = dir / "a b;$(x)'q'";
    ASSERT_TRUE(davo::KitCommand("echo one").append_output_to(out.string()).run());
    ASSERT_TRUE(davo::KitCommand("echo two").append_output_to(out.string()).run());
    EXPECT_EQ(slurp(out), "one\ntwo\n");
}

TEST(KitCommand, ReportsAFailingOrMissingCommand) {
    EXPECT_FALSE(davo::KitCommand("exit 3").run());
    EXPECT_FALSE(davo::KitCommand("/nonexistent/command 2>/dev/null").run());
    EXPECT_TRUE(davo::KitCommand("true").run());
}

}  // namespace
