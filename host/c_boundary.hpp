// Nothing thrown inside the library may reach the host: every exported
// function runs its body through guarded(), which turns any exception
// (std::bad_alloc included) into the function's documented failure result.
#pragma once

#include <exception>
#include <utility>

namespace davo {

// The C++ runtime makes its per-thread state of exceptions at its first
// use. In a host that loaded the runtime only with this library, that use
// is the first throw, and a throw for want of memory cannot make it: the
// dynamic loader then ends the process. Asking for the state on every way
// in makes it while there is memory.
inline void make_exception_state() {
    [[maybe_unused]] volatile int in_flight = std::uncaught_exceptions();
}

template <class Body>
int guarded(int failure, Body&& body) noexcept {
    make_exception_state();
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace davo
