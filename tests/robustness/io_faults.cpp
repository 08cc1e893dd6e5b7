#include "io_faults.hpp"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/syscalls.hpp"

namespace io_faults {
namespace {

struct State {
    Call which = Call::open;
    std::size_t n = 0;
    int error = 0;
    std::size_t counts[std::size(kCalls)] = {};
    bool fired = false;
};
State state;

// True when this call is the one to fail (errno is then set).
bool hit(Call c) {
    // Counts before deciding, so calls are numbered from 1 and are counted even when n is 0. With
    // which = read and n = 2, the first read passes, the second fails and the third passes again.
    std::size_t k = ++state.counts[static_cast<int>(c)];
    if (state.n == 0 || c != state.which || k != state.n) return false;
    state.fired = true;
    errno = state.error;
    return true;
}

const davo::sys::Ops& real() { return davo::sys::real_ops(); }

int f_open(const char* p, int f, mode_t m) { return hit(Call::open) ? -1 : real().open(p, f, m); }
ssize_t f_read(int fd, void* b, size_t n) { return hit(Call::read) ? -1 : real().read(fd, b, n); }
ssize_t f_write(int fd, const void* b, size_t n) {
    return hit(Call::write) ? -1 : real().write(fd, b, n);
}
int f_close(int fd) {
    // A failing close has still released the descriptor, as on Linux.
    bool fail = hit(Call::close);
    int rc = real().close(fd);
    return fail ? -1 : rc;
}
int f_fsync(int fd) { return hit(Call::fsync) ? -1 : real().fsync(fd); }
int f_rename(const char* a, const char* b) { return hit(Call::rename) ? -1 : real().rename(a, b); }
int f_remove(const char* p) { return hit(Call::remove) ? -1 : real().remove(p); }
int f_stat(const char* p, struct stat* st) { return hit(Call::stat) ? -1 : real().stat(p, st); }
int f_lstat(const char* p, struct stat* st) { return hit(Call::lstat) ? -1 : real().lstat(p, st); }
int f_fchmod(int fd, mode_t m) { return hit(Call::fchmod) ? -1 : real().fchmod(fd, m); }
int f_fchown(int fd, uid_t u, gid_t g) { return hit(Call::fchown) ? -1 : real().fchown(fd, u, g); }
int f_flock(int fd, int op) { return hit(Call::flock) ? -1 : real().flock(fd, op); }
int f_faccessat(int d, const char* p, int m, int f) {
    return hit(Call::faccessat) ? -1 : real().faccessat(d, p, m, f);
}
int f_ftruncate(int fd, off_t n) { return hit(Call::ftruncate) ? -1 : real().ftruncate(fd, n); }
off_t f_lseek(int fd, off_t o, int w) { return hit(Call::lseek) ? -1 : real().lseek(fd, o, w); }
ssize_t f_lgetxattr(const char* p, const char* name, void* v, size_t n) {
    return hit(Call::lgetxattr) ? -1 : real().lgetxattr(p, name, v, n);
}
int f_fsetxattr(int fd, const char* name, const void* v, size_t n, int f) {
    return hit(Call::fsetxattr) ? -1 : real().fsetxattr(fd, name, v, n, f);
}
int f_fremovexattr(int fd, const char* name) {
    return hit(Call::fremovexattr) ? -1 : real().fremovexattr(fd, name);
}

}  // namespace

std::string name(Call c) {
    static const char* const names[] = {"open",  "read",  "write",  "close",  "fsync",  "rename",
                                        "remove", "stat", "lstat", "fchmod", "fchown", "flock",
                                        "faccessat", "ftruncate", "lseek", "lgetxattr", "fsetxattr",
                                        "fremovexattr"};
    return names[static_cast<int>(c)];
}

Injector::Injector(Call which, std::size_t n, int error) {
    state = State{which, n, error, {}, false};
    auto& ops = davo::sys::ops();
    ops.open = f_open;
    ops.read = f_read;
    ops.write = f_write;
    ops.close = f_close;
    ops.fsync = f_fsync;
    ops.rename = f_rename;
    ops.remove = f_remove;
    ops.stat = f_stat;
    ops.lstat = f_lstat;
    ops.fchmod = f_fchmod;
    ops.fchown = f_fchown;
    ops.flock = f_flock;
    ops.faccessat = f_faccessat;
    ops.ftruncate = f_ftruncate;
    ops.lseek = f_lseek;
    ops.lgetxattr = f_lgetxattr;
    ops.fsetxattr = f_fsetxattr;
    ops.fremovexattr = f_fremovexattr;
}

Injector::~Injector() { davo::sys::ops() = davo::sys::real_ops(); }

std::size_t Injector::calls(Call c) const { return state.counts[static_cast<int>(c)]; }
bool Injector::fired() const { return state.fired; }

std::string Fault::describe() const {
    return name(call) + " #" + std::to_string(n) + " fails with " + std::strerror(error);
}

std::vector<Fault> every_fault(const Injector& counter) {
    std::vector<Fault> faults;
    // Two counted opens and nothing else give six faults: open 1 with each error, then open 2.
    for (auto call : kCalls)
        for (std::size_t n = 1; n <= counter.calls(call); ++n)
            for (int error : {ENOSPC, EIO, EACCES}) faults.push_back({call, n, error});
    return faults;
}

}  // namespace io_faults
