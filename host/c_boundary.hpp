// Nothing thrown inside the library may reach the host: every exported
// function runs its body through guarded(), which turns any exception
// (std::bad_alloc included) into the function's documented failure result.
#pragma once

#include <utility>

namespace davo {

template <class Body>
int guarded(int failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace davo
