// kithost's bash completion, loaded into bash as bash-completion loads it,
// completing words of a few command lines; and installed where bash looks.
#include <gtest/gtest.h>

#include "kit_fixture.hpp"

namespace {

using namespace kit_test;

const fs::path kCompletion = KITHOST_COMPLETION;

// What the completion offers for the last of `words` (the word being
// typed), one per line, sorted.
std::string completed(const std::vector<std::string>& words, const fs::path& cwd) {
    std::string line = "COMP_WORDS=(";
    for (const auto& w : words) line += " '" + w + "'";
    line += " ); COMP_CWORD=" + std::to_string(words.size() - 1) +
            "; _kithost; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
    auto run = proc::run({"bash", "--norc", "--noprofile", "-c", "source '" + kCompletion.string() + "'; " + line},
                         {}, cwd);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
}

struct CompletionCase {
    std::vector<std::string> words;
    std::string offered;
};

TEST(KithostCompletion, CompletesSubcommandsSuitesOptionsAndFolders) {
    if (!proc::on_path("bash")) GTEST_SKIP() << "bash is not installed";
    test_files::ScratchDir d;
    fs::create_directories(d / "kitroot");
    test_files::spit(d / "kitfile", "");
    for (const CompletionCase& c : std::vector<CompletionCase>{
             {{"kithost", "st"}, "stamp\nstatus\n"},
             {{"kithost", "re"}, "report\n"},
             {{"kithost", "status", "--p"}, "--porcelain\n"},
             {{"kithost", "report", ""}, "seal\nunseal\n"},
             {{"kithost", "report", "unseal", "--f"}, "--force\n"},
             {{"kithost", "check", "kitroot", "p"}, "pdiext\nprecert\n"},
             {{"kithost", "notes", "kitroot", ""}, "mtest\ntape\n"},
             {{"kithost", "status", "set", "kitroot", "tape", ""}, "F\nN/T\nP\n"},
             {{"kithost", "status", "get", "kitroot", "h"}, "hd\n"},
             // A root is a folder; a sealed file any file.
             {{"kithost", "journal", "kit"}, "kitroot\n"},
             {{"kithost", "inspect", "kit"}, "kitfile\nkitroot\n"},
             {{"kithost", "status", "--report", "kitf"}, "kitfile\n"},
             // After an option of status's own only a root may follow.
             {{"kithost", "status", "--porcelain", ""}, "kitroot\n"},
             {{"kithost", "status", "--report", "kitfile", "s"}, "\n"},
             {{"kithost", "status", ""}, "get\nkitroot\nset\n"},
             {{"kithost", "do"}, "doctor\n"},
             {{"kithost", "doctor", "kit"}, "kitroot\n"},
             {{"kithost", "status", "--m"}, "--machine\n"},
             {{"kithost", "diff", "--j"}, "--json\n"},
         }) {
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        EXPECT_EQ(completed(c.words, d.path()), c.offered) << line;
    }
}

// cmake --install puts the completion where bash-completion loads it from.
TEST(KithostCompletion, InstalledWhereBashCompletionLooks) {
    test_files::ScratchDir prefix;
    auto run = proc::run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.path().string()}, {}, {}, {},
                         std::chrono::seconds(120));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_files::slurp(prefix / "share/bash-completion/completions/kithost"), test_files::slurp(kCompletion));
}

}  // namespace
