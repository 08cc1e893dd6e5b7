// kithost seal and unseal stopped by a signal in the middle of their work,
// and unseal of a file that is not sealed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "forked.hpp"
#include "kit_fixture.hpp"

namespace {

using namespace kit_test;
using namespace std::chrono_literals;
using test_files::ScratchDir;
using test_files::slurp;
using test_files::spit;

const std::string kEarlier = "earlier target\n";

// A sparse file of `size` bytes, fast to make and slow enough to seal.
void sparse_file(const fs::path& p, off_t size, std::string_view head = {}) {
    spit(p, head);
    ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

// A well-formed sealed file with a body of `size` zero bytes: key bytes of
// 1 (so a one-byte trailer) and the signature.
void sparse_sealed_file(const fs::path& p, off_t size) {
    std::string header(32, '\x01');
    header += "\x24\xCE\x90\xF4";
    sparse_file(p, 36 + size + 1, header);
}

bool work_directory_in(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".kithost-codec.")) return true;
    return false;
}

pid_t start_kithost(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KITHOST};
    argv.insert(argv.end(), args.begin(), args.end());
    return forked::spawn(argv);
}

// How one attempt went: the signal caught the tool at work (its work
// directory there, the target not yet replaced), or the tool got through
// first and the attempt says nothing.
enum class Attempt { hit, finished_first };

// Starts the tool, stops it as soon as its work directory appears beside
// the target and, if it is still at work there, sends `sig` and lets it go
// on: it must end by that signal, leaving the directory as it was.
Attempt interrupt(const std::vector<std::string>& args, const fs::path& dir, const fs::path& target, int sig) {
    const std::string listing = test_files::listing(dir);
    const pid_t pid = start_kithost(args);
    EXPECT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool stopped = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return Attempt::finished_first;
        if (work_directory_in(dir)) {
            kill(pid, SIGSTOP);
            if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return Attempt::finished_first;
            stopped = true;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(stopped) << "no work directory appeared";
    const bool at_work = work_directory_in(dir) && slurp(target) == kEarlier;
    if (at_work) kill(pid, sig);
    kill(pid, SIGCONT);
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (!at_work) return Attempt::finished_first;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(test_files::listing(dir), listing) << "left beside the target";
    EXPECT_EQ(slurp(target), kEarlier);
    return Attempt::hit;
}

TEST(KithostInterrupted, RemovesItsWorkDirectoryAndKeepsTheTarget) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const std::string tool : {"seal", "unseal"}) {
            SCOPED_TRACE(tool + " interrupted by " + strsignal(sig));
            ScratchDir d;
            const fs::path input = d / "input", target = d / "target";
            spit(target, kEarlier);
            // Larger inputs until one takes long enough to be caught at work.
            bool hit = false;
            for (off_t size = 32 << 20; !hit && size <= (off_t{1} << 30); size *= 2) {
                if (tool == "seal")
                    sparse_file(input, size);
                else
                    sparse_sealed_file(input, size);
                if (testing::Test::HasFatalFailure()) return;
                hit = interrupt({tool, input.string(), target.string()}, d.path(), target, sig) == Attempt::hit;
                if (!hit) spit(target, kEarlier);
            }
            EXPECT_TRUE(hit) << "never caught at work";
        }
    }
}

// An unsealing to a pipe whose reader goes ends by SIGPIPE, and takes its
// private directory below TMPDIR (with the whole plain copy) with it. The
// plain content is larger than the pipe holds, so that the tool waits on
// the full pipe, its directory there, until the reader goes.
TEST(KithostInterrupted, AReaderThatGoesLeavesNoPlainCopyBehind) {
    ScratchDir d;
    const fs::path tmp = d / "tmp";
    fs::create_directory(tmp);
    sparse_sealed_file(d / "sealed", 4 << 20);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::signal(SIGPIPE, SIG_DFL);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::execl(KITHOST, KITHOST, "unseal", (d / "sealed").c_str(), "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool at_work = false;
    while (!at_work && std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : fs::directory_iterator(tmp))
            at_work = at_work || e.path().filename().string().starts_with("kithost-codec.");
        std::this_thread::sleep_for(1ms);
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(at_work) << "no work directory appeared below TMPDIR";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    EXPECT_EQ(test_files::listing(tmp), "");
}

// A file that was never sealed would unseal to garbage: without --force it
// is refused with one line that says why, and nothing is written.
TEST(KithostUnseal, RefusesAFileWhoseSignatureDoesNotHoldUnlessForced) {
    ScratchDir d;
    spit(d / "plain", "plain text, never sealed, long enough for a header\n");
    ASSERT_EQ(kithost({"seal", (d / "plain").string(), (d / "sealed").string()}).status, 0);
    std::string altered = slurp(d / "sealed");
    altered.replace(32, 4, "ABCD");
    spit(d / "altered", altered);
    spit(d / "short", "short\n");
    struct Row {
        const char* file;
        const char* reason;
    };
    for (const Row& row : {Row{"plain", "its signature is altered (6E 6F 75 67, expected 24 CE 90 F4)"},
                           Row{"altered", "its signature is altered (41 42 43 44, expected 24 CE 90 F4)"},
                           Row{"short", "its header is cut short (6 of 36 bytes)"}}) {
        SCOPED_TRACE(row.file);
        const std::string file = (d / row.file).string();
        for (const std::string& out : {(d / "out").string(), std::string("-")}) {
            spit(d / "out", kEarlier);
            auto run = kithost({"unseal", file, out});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "kithost: " + file + " is not a sealed file: " + row.reason +
                                   "; --force unseals it anyway\n");
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(slurp(d / "out"), kEarlier);
        }
        EXPECT_EQ(test_files::listing(d.path()), "altered\nout\nplain\nsealed\nshort\n");
    }
    // Forced, the altered file unseals as the codec reads any file: its body
    // is the sealed body, the signature never read.
    auto forced = kithost({"unseal", "--force", (d / "altered").string(), (d / "out").string()});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(slurp(d / "out"), slurp(d / "plain"));
    forced = kithost({"unseal", "--force", (d / "short").string(), "-"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, "");
    // An intact file needs no --force.
    auto intact = kithost({"unseal", (d / "sealed").string(), "-"});
    EXPECT_EQ(intact.status, 0);
    EXPECT_EQ(intact.out, slurp(d / "plain"));
}

}  // namespace

// A pipe is sealed as it is read: the file has the layout of one the codec
// seals from a file (key, signature, body, as many trailer bytes as the
// first key byte says) and unseals to what went in, at every length around
// the key's 32 bytes and the tool's blocks.
TEST(KithostSeal, APipeSealsToTheCodecsLayout) {
    ScratchDir d;
    for (std::size_t length : {0UL, 1UL, 31UL, 32UL, 33UL, (128UL << 10) + 5, (3UL << 20) + 17}) {
        SCOPED_TRACE(length);
        std::string plain(length, '\0');
        for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<char>(i * 7 + i / 251);
        spit(d / "plain", plain);
        auto piped = proc::run({"sh", "-c", "cat \"$0\" | \"$1\" seal /dev/stdin \"$2\"", (d / "plain").string(),
                                KITHOST, (d / "sealed").string()});
        ASSERT_EQ(piped.status, 0) << piped.err;
        const std::string sealed = slurp(d / "sealed");
        ASSERT_GE(sealed.size(), 37U);
        const auto trailer = static_cast<unsigned char>(sealed[0]);
        EXPECT_NE(trailer, 0);
        EXPECT_EQ(sealed.size(), 36 + length + trailer);
        EXPECT_EQ(sealed.substr(32, 4), "\x24\xCE\x90\xF4");
        EXPECT_EQ(piped.out, "sealed /dev/stdin into " + (d / "sealed").string() + " (" +
                                 std::to_string(sealed.size()) + " bytes, trailer " + std::to_string(trailer) +
                                 " bytes)\n");
        EXPECT_EQ(test_files::unseal_text(d / "sealed"), plain);
        EXPECT_EQ(test_files::listing(d.path()), "plain\nsealed\n");
    }
}
