/* For test hosts in C: ends a forked child at once, as _exit does. A library
 * built with coverage exports its __gcov_dump, and the child calls it first:
 * _exit runs none of the exit handlers that write the library's counters.
 * The library is found by its soname among the objects the host has loaded
 * (dlopen with RTLD_NOLOAD loads nothing). */
#ifndef DAVO_TEST_CHILD_EXIT_H
#define DAVO_TEST_CHILD_EXIT_H

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

static void exit_child(int status) {
    void *lib = dlopen("libdavororuriv.so.1", RTLD_NOW | RTLD_NOLOAD);
    void (*dump)(void) = lib ? (void (*)(void))dlsym(lib, "__gcov_dump") : NULL;
    if (dump) {
        /* A child held to a small file size still writes its counters where
         * it may lift the limit, and is not killed for trying where not. */
        const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &unlimited);
        dump();
    }
    _exit(status);
}

#endif
