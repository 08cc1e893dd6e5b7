#include "conf_namespace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "host/kit_command.hpp"
#include "child_exit.hpp"
#include "namespaces.hpp"
#include "test_files.hpp"

extern char** environ;

namespace conf_namespace {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStageVar = "DAVO_CONF_NS_STAGE";
constexpr const char* kOuterVar = "DAVO_CONF_NS_OUTER";
// The inner run's exit status when the namespace cannot be set up.
constexpr int kNotPermitted = 77;

std::string mount_namespace_id() { return fs::read_symlink("/proc/self/ns/mnt").string(); }

// Runs a program, its output going to `log` (or nowhere); its exit status,
// or -1.
int run(const std::vector<std::string>& args, const std::string& log = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The unshare option that gives this process a mount namespace of its own.
const std::optional<std::string>& unshare_option() {
    static const std::optional<std::string> option = []() -> std::optional<std::string> {
        for (const char* o : {"-rm", "-m"})
            if (run({"unshare", o, "--", "true"}) == 0) return o;
        return std::nullopt;
    }();
    return option;
}

bool inside() { return std::getenv(kStageVar) != nullptr; }

[[noreturn]] void not_permitted(const std::string& why) {
    std::fprintf(stderr, "mount namespace setup not permitted: %s\n", why.c_str());
    std::fflush(nullptr);
    child::exit_now(kNotPermitted);
}

bool etc_is_ours() {
    struct statfs st {};
    return inside() && statfs("/etc", &st) == 0 && st.f_type == TMPFS_MAGIC &&
           fs::is_directory("/etc/conf/pack.d");
}

// Inside the namespace: a tmpfs over /etc whose entries link to the real
// ones, which stay reachable through a bind mount on a tmpfs in the stage
// directory. The stage belongs to the outer run, which removes it in its own
// namespace, where it is an empty directory.
bool set_up_inside() {
    const fs::path stage = std::getenv(kStageVar);
    const char* outer = std::getenv(kOuterVar);
    if (!outer || mount_namespace_id() == outer) {
        ADD_FAILURE() << "not in a mount namespace of its own";
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        not_permitted("making mounts private");
    std::string why;
    if (!test_ns::overlay_etc(stage, why)) not_permitted(why);
    if (!etc_is_ours()) {
        ADD_FAILURE() << "/etc is not the namespace's own tmpfs";
        return false;
    }
    return true;
}

void run_inside() {
    const auto& option = unshare_option();
    if (!option) GTEST_SKIP() << "mount namespaces are not permitted here (unshare -rm and -m fail)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();

    test_files::ScratchDir stage;
    fs::create_directory(stage / "mnt");
    const std::string log = (stage / "inner.log").string();
    setenv(kStageVar, (stage / "mnt").c_str(), 1);
    setenv(kOuterVar, mount_namespace_id().c_str(), 1);
    int status = run({"unshare", *option, "--", fs::read_symlink("/proc/self/exe").string(),
                      "--gtest_filter=" + name, "--gtest_color=no"},
                     log);
    unsetenv(kStageVar);
    unsetenv(kOuterVar);
    const std::string output = test_files::slurp(log);
    if (status == kNotPermitted) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << "inside the mount namespace:\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

fs::path driver_dir(std::string_view name) { return fs::path("/etc/conf/pack.d") / name; }

}  // namespace

bool enter() {
    if (!inside()) {
        run_inside();
        return false;
    }
    static const bool ready = set_up_inside();
    return ready;
}

std::string driver_object(std::string_view name) { return (driver_dir(name) / "Driver.o").string(); }

void put_driver(std::string_view name, std::string_view object) {
    // Never outside the namespace: this must not write to the real /etc.
    ASSERT_TRUE(etc_is_ours());
    fs::create_directories(driver_dir(name));
    test_files::spit(driver_object(name), object);
}

void remove_driver(std::string_view name) {
    ASSERT_TRUE(etc_is_ours());
    fs::remove_all(driver_dir(name));
}

std::string cksum_line(const std::string& path) {
    std::string command = "cksum " + davo::shell_word(path);
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

std::string expected_cksum_line(std::string_view content, const std::string& path) {
    // CRC-32 with the polynomial 0x04C11DB7, most significant bit first, over
    // the bytes and then the length in as few bytes as it needs (low byte
    // first), complemented.
    std::uint32_t crc = 0;
    auto feed = [&crc](unsigned char byte) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    };
    for (char c : content) feed(static_cast<unsigned char>(c));
    for (std::size_t n = content.size(); n != 0; n >>= 8) feed(static_cast<unsigned char>(n & 0xFF));
    return std::to_string(~crc) + " " + std::to_string(content.size()) + " " + path + "\n";
}

}  // namespace conf_namespace
