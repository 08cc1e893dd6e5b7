/* For test hosts in C: the built library loaded with dlopen, as the kit's
 * front end loads it, and its exports looked up; either failing ends the
 * host with status 1. */
#ifndef DAVO_TEST_HOST_LIBRARY_H
#define DAVO_TEST_HOST_LIBRARY_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void *load_library(const char *path) {
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        exit(1);
    }
    return lib;
}

static void *entry(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing export %s\n", name);
        exit(1);
    }
    return p;
}

#endif
