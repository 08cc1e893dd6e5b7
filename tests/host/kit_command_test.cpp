#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include "forked.hpp"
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

// A command ended by a signal has no exit status to report.
TEST(KitCommand, ACommandKilledBySignalHasNoExitStatus) {
    EXPECT_EQ(davo::KitCommand("kill -9 $$").exit_status(), std::nullopt);
    EXPECT_EQ(davo::KitCommand("exit 5").exit_status(), 5);
}

// A command gets SIGINT and SIGQUIT at their default action, but keeps
// ignoring those that the host ignores; SIGHUP, SIGPIPE and SIGTERM it gets
// at their default whatever the host does with them. Its exit status here
// is its set of ignored signals among those five, one bit each (SIGHUP 1,
// SIGINT 2, SIGQUIT 4, SIGPIPE 8, SIGTERM 16).
TEST(KitCommand, KeepsIgnoringOnlyInterruptAndQuitOfWhatTheHostIgnores) {
    const struct {
        bool interrupt, quit, others;
        int ignored;
    } cases[] = {{false, false, false, 0}, {true, false, false, 2}, {false, true, false, 4},
                 {true, true, false, 6},   {false, false, true, 0},  {true, true, true, 6}};
    for (const auto& c : cases) {
        const auto outcome = forked::run([&] {
            std::signal(SIGINT, c.interrupt ? SIG_IGN : SIG_DFL);
            std::signal(SIGQUIT, c.quit ? SIG_IGN : SIG_DFL);
            for (const int signo : {SIGHUP, SIGPIPE, SIGTERM}) std::signal(signo, c.others ? SIG_IGN : SIG_DFL);
            const auto status =
                davo::KitCommand(
                    "m=$(( 0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status) )); "
                    "exit $(( (m & 1) | (m & 6) | ((m >> 12 & 1) << 3) | ((m >> 14 & 1) << 4) ))")
                    .exit_status();
            return status ? *status : 99;
        });
        EXPECT_EQ(outcome.kind, forked::Outcome::exited);
        EXPECT_EQ(outcome.code, c.ignored) << c.interrupt << c.quit << c.others;
    }
}

// While it waits for a command the host ignores SIGINT and SIGQUIT, as
// system() does (a Ctrl-C at the terminal is the command's), and has its
// own handling of them back afterwards. The command sends both to the host.
TEST(KitCommand, TheHostIgnoresInterruptAndQuitWhileItWaits) {
    const auto outcome = forked::run([] {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
        const auto status = davo::KitCommand("kill -INT $PPID; kill -QUIT $PPID; exit 3").exit_status();
        struct sigaction interrupt {}, quit {};
        sigaction(SIGINT, nullptr, &interrupt);
        sigaction(SIGQUIT, nullptr, &quit);
        if (interrupt.sa_handler != SIG_DFL || quit.sa_handler != SIG_DFL) return 98;
        return status ? *status : 99;
    });
    EXPECT_EQ(outcome.kind, forked::Outcome::exited) << outcome.describe();
    EXPECT_EQ(outcome.code, 3);
}

}  // namespace
