/* For test hosts in C: a mount namespace of the process's own (and, where
 * the caller is not root, a user namespace that maps it to root), with
 * mounts that do not reach the rest of the machine. */
#ifndef DAVO_TEST_PRIVATE_MOUNTS_H
#define DAVO_TEST_PRIVATE_MOUNTS_H

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

static int write_proc(const char *path, const char *text) {
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return -1;
    const ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text) ? 0 : -1;
}

/* 1 inside the namespace; 0 when the machine permits none. */
static int private_mounts(void) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
        char map[64];
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 0;
        write_proc("/proc/self/setgroups", "deny");
        snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
        if (write_proc("/proc/self/uid_map", map) != 0) return 0;
        snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
        if (write_proc("/proc/self/gid_map", map) != 0) return 0;
    }
    return mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) == 0;
}

#endif
