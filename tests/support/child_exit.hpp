// Ends a forked test child at once, as _exit does. In a build with coverage
// it first writes the child's coverage counters, which _exit would lose: it
// runs none of the exit handlers that write them.
#pragma once

#include <unistd.h>

#ifdef DAVO_COVERAGE
#include <signal.h>
#include <sys/resource.h>

extern "C" void __gcov_dump(void);
#endif

namespace child {

[[noreturn]] inline void exit_now(int status) {
#ifdef DAVO_COVERAGE
    // A child that a test held to a small file size still writes its
    // counters where it may lift the limit, and is not killed for trying
    // where it may not.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);
    __gcov_dump();
#endif
    _exit(status);
}

}  // namespace child
