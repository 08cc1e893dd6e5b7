/*
 * Sends every replaced form of operator new and delete through allocate and release, which wrap
 * malloc and free and keep the counters. The counters are shared by the whole program, so a test
 * compares values from before and after a call.
 */
#include "alloc_hook.hpp"

#include <cstdlib>
#include <new>

namespace alloc_hook {
namespace {

std::size_t countdown = 0;  // 0: disarmed
bool fired = false;
long live = 0;
long made = 0;

void* allocate(std::size_t size) {
    // fail_nth(3) lets two allocations pass and fails the third. The countdown is then 0, which
    // disarms the hook, so later ones succeed.
    if (countdown != 0 && --countdown == 0) {
        fired = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    ++live;
    ++made;
    return p;
}

void release(void* p) {
    if (!p) return;
    --live;
    std::free(p);
}

}  // namespace

void fail_nth(std::size_t n) {
    countdown = n;
    fired = false;
}
void disarm() { countdown = 0; }
bool failed() { return fired; }
long live_blocks() { return live; }
long allocations() { return made; }

}  // namespace alloc_hook

void* operator new(std::size_t n) { return alloc_hook::allocate(n); }
void* operator new[](std::size_t n) { return alloc_hook::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return alloc_hook::allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { alloc_hook::release(p); }
void operator delete[](void* p) noexcept { alloc_hook::release(p); }
void operator delete(void* p, std::size_t) noexcept { alloc_hook::release(p); }
void operator delete[](void* p, std::size_t) noexcept { alloc_hook::release(p); }
