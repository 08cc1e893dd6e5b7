// A process killed at any moment while it rewrites a sealed file leaves the
// old file or the new one, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "child_exit.hpp"
#include "sealed/codec.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;

// Bytes step by 7 modulo 256. With seeds 'a' (97) and 'q' (113) the two texts differ at every
// index, so a splice of them equals neither.
std::string pattern(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

TEST(Crash, KilledRewritesLeaveTheOldOrTheNewFile) {
    test_files::ScratchDir d;
    const std::string texts[2] = {pattern(2 << 20, 'a'), pattern(2 << 20, 'q')};
    const fs::path plains[2] = {d / "a.plain", d / "b.plain"};
    test_files::spit(plains[0], texts[0]);
    test_files::spit(plains[1], texts[1]);
    fs::create_directory(d / "out");
    const fs::path target = d / "out/target";
    ASSERT_EQ(davo::encryptit(plains[0].c_str(), target.c_str()), 0);

    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(davo::encryptit(plains[0].c_str(), (d / "timing").c_str()), 0);
    const auto one_seal = std::chrono::steady_clock::now() - t0;
    fs::remove(d / "timing");

    std::mt19937 gen(20261223);
    std::uniform_int_distribution<long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(one_seal).count() * 5 / 4);
    int current = 0, completed = 0, interrupted = 0;
    for (int round = 0; round < 100; ++round) {
        const int next = 1 - current;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) child::exit_now(davo::encryptit(plains[next].c_str(), target.c_str()));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(gen)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        const std::string now = test_files::unseal_text(target);
        ASSERT_TRUE(now == texts[0] || now == texts[1]) << "round " << round << ": a mixed file";
        if (now == texts[next]) {
            current = next;
            ++completed;
        } else {
            ++interrupted;
        }
        // A killed writer may leave its unfinished new file beside the target.
        for (const auto& e : fs::directory_iterator(d / "out"))
            if (e.path() != target) fs::remove(e.path());
    }
    RecordProperty("completed", completed);
    RecordProperty("interrupted", interrupted);
    EXPECT_GT(interrupted, 0) << "no kill landed during a rewrite";
}

}  // namespace
