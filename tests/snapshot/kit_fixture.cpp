#include "kit_fixture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "host/syscalls.hpp"

namespace kit {

EnvVar::EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv can overwrite it. A variable that was unset leaves
    // old_ empty, so the destructor unsets it again instead of setting it to "".
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

EnvVar::~EnvVar() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

CurrentDir::CurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }

CurrentDir::~CurrentDir() {
    // The overload with an error code keeps a failed return from throwing out of the destructor.
    std::error_code ec;
    fs::current_path(old_, ec);
}

namespace {

// The replacements are plain functions without an object, so what they need to know lives here.
struct Trouble {
    std::string path;
    TroubleWith::Kind kind;
    int fd = -1;
};

Trouble& trouble() {
    static Trouble t;
    return t;
}

int troubled_open(const char* p, int flags, mode_t mode) {
    auto& t = trouble();
    const std::string_view name(p);
    // With "/tmp/x*" the name "/tmp/x12" matches, without the star only the exact name does. The
    // test for empty must come first, as back() needs a character.
    const bool matches = !t.path.empty() && t.path.back() == '*'
                             ? name.starts_with(std::string_view(t.path).substr(0, t.path.size() - 1))
                             : name == t.path;
    const bool reading = matches && (flags & O_ACCMODE) == O_RDONLY;
    if (reading && t.kind == TroubleWith::kUnopenable) {
        errno = EACCES;
        return -1;
    }
    int fd = davo::sys::real_ops().open(p, flags, mode);
    // Only kHuge gets here with `reading` set. The descriptor is remembered because fstat is given
    // no path.
    if (reading) t.fd = fd;
    return fd;
}

int troubled_fstat(int fd, struct stat* st) {
    int rc = davo::sys::real_ops().fstat(fd, st);
    // Only the size is replaced, the other fields stay real. The initial -1 cannot match, since
    // fstat fails on it.
    if (rc == 0 && fd == trouble().fd) st->st_size = std::numeric_limits<off_t>::max();
    return rc;
}

fs::path stand_in(std::string_view name) {
    const char* data = std::getenv("DAVO_TEST_DATA");
    // The folder of this test program's sources.
    if (!data) throw std::runtime_error("DAVO_TEST_DATA is not set");
    return fs::path(data) / "bin" / name;
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    // A tool that has not run yet has no file, which counts as no lines.
    if (!fs::exists(p)) return lines;
    std::istringstream in(test_files::slurp(p));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TroubleWith::TroubleWith(std::string path, Kind kind) {
    trouble() = {std::move(path), kind};
    davo::sys::ops().open = &troubled_open;
    davo::sys::ops().fstat = &troubled_fstat;
}

TroubleWith::~TroubleWith() {
    // Restores the whole table, so any other replacement made in it ends here too.
    davo::sys::ops() = davo::sys::real_ops();
    trouble() = {};
}

// The members are built in the order of their declaration: the scratch directory first, as the
// paths derive from it, and the variable last, so it is restored before the directory goes.
KitRoot::KitRoot(std::string_view name)
    : root_((scratch_.path() / name).string()),
      bin_(fs::path(root_) / "common/bin"),
      tet_("TET_SUITE_ROOT", root_) {
    fs::create_directories(bin_);
    for (auto tool : {"sysconf", "unc_read"}) {
        fs::copy_file(stand_in(tool), bin_ / tool);
        // Mode 0750 is set outright, so the copies can be executed whatever mode the sources have.
        fs::permissions(bin_ / tool, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec);
    }
}

fs::path KitRoot::suite_dir(std::string_view suite) const {
    fs::path dir = fs::path(root_) / suite;
    fs::create_directories(dir);
    return dir;
}

void KitRoot::report(std::string_view text) const {
    fs::remove(bin_ / "sysconf.silent");
    test_files::spit(bin_ / "sysconf.report", text);
}

void KitRoot::reporter_fails() const {
    fs::remove(bin_ / "sysconf.silent");
    fs::remove(bin_ / "sysconf.report");
}

void KitRoot::reporter_writes_nothing() const { test_files::spit(bin_ / "sysconf.silent", ""); }

int KitRoot::reporter_runs() const { return static_cast<int>(lines_of(bin_ / "sysconf.calls").size()); }

fs::path KitRoot::journal_path(std::string_view suite) const {
    return fs::path(root_) / suite / "results/0001e/journal";
}

void KitRoot::journal(std::string_view suite, std::string_view text) const {
    fs::create_directories(journal_path(suite).parent_path());
    test_files::spit(journal_path(suite), text);
}

// No method takes this marker away again, so it holds for the rest of the root's life.
void KitRoot::reader_fails() const { test_files::spit(bin_ / "unc_read.fail", ""); }

void KitRoot::reader_removes_its_output() const { test_files::spit(bin_ / "unc_read.vanish", ""); }

std::vector<KitRoot::ReaderCall> KitRoot::reader_calls() const {
    auto lines = lines_of(bin_ / "unc_read.calls");
    std::vector<ReaderCall> calls;
    // A call takes three lines, and an incomplete group at the end is dropped: seven lines give
    // two calls. Adding to i instead of subtracting from size() avoids wrapping round on an empty
    // list.
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3)
        calls.push_back({lines[i], lines[i + 1], lines[i + 2]});
    return calls;
}

fs::path KitRoot::suite_snapshot(std::string_view suite) const {
    return fs::path(root_) / suite / "hbainfo";
}

int set_run_status(const std::string& root, std::string_view suite, std::string_view code) {
    // The operation takes writable char pointers, so the arguments are copied into local strings
    // that outlive the call.
    std::string a0 = "setrunstat", a1 = root, a2(suite), a3(code);
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    return b_setrunstat(4, argv);
}

int capture(const std::string& root) {
    std::string a0 = "sysfileinfo", a1 = root, a2 = "STATUS";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    return b_sysfileinfo(3, argv);
}

int stamp(const std::string& dir_arg, const fs::path& cwd) {
    CurrentDir in(cwd);
    std::string a0 = "testfileinfo", a1 = dir_arg;
    char* argv[] = {a0.data(), a1.data(), nullptr};
    return b_testfileinfo(2, argv);
}

int stamp(const KitRoot& root, std::string_view suite) {
    fs::path dir = root.suite_dir(suite);
    return stamp(dir.string(), dir);
}

CheckOutcome check(const std::string& root, const std::string& suite) {
    char buffer[128];
    // The fill shows what the call wrote: an untouched buffer comes back as 128 times 'Z', and
    // strnlen stops at the end if no terminator was written.
    std::memset(buffer, 'Z', sizeof buffer);
    int result = sysfilechk(kParent, root.c_str(), suite.c_str(), buffer);
    std::size_t n = strnlen(buffer, sizeof buffer);
    return {result, std::string(buffer, n)};
}

}  // namespace kit
