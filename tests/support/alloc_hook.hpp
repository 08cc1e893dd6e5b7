// A counting replacement of the global operator new for test programs: when
// armed, the N-th allocation from then on throws std::bad_alloc. It also
// counts the blocks alive, so a test can see that a call freed what it took.
#pragma once

#include <cstddef>

namespace alloc_hook {

// The allocation numbered `n` (1-based) after this call fails.
void fail_nth(std::size_t n);
void disarm();
// True when the armed failure has happened since fail_nth.
bool failed();
// Blocks allocated with operator new and not yet deleted.
long live_blocks();
// Allocations made with operator new since the program started.
long allocations();

// Arms the hook for the lifetime of the object.
class Armed {
public:
    explicit Armed(std::size_t n) { fail_nth(n); }
    ~Armed() { disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

}  // namespace alloc_hook
