/* A host written in C: it provides the three host services, loads the built
 * library with dlopen, resolves every export of the list by name and records a run
 * status and reads it back through the real shared object. Compiling this
 * file as C also proves the public header is C. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "davororuriv.h"

int warnmes(Widget parent, int number, const char *text) {
    (void)parent;
    printf("warnmes %d %s\n", number, text ? text : "(null)");
    return 0;
}

int env_set_var(const char *name, const char *value) {
    printf("env_set_var %s=%s\n", name, value);
    return 0;
}

int make_gennote(gennote *note) {
    printf("make_gennote %s\n", note->text);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: c_host LIBRARY SCRATCH_DIR EXPORT_LIST\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    FILE *list = fopen(argv[3], "r");
    if (!list) return 1;
    char name[128];
    int count = 0;
    while (fscanf(list, "%127s", name) == 1) {
        if (!dlsym(lib, name)) {
            fprintf(stderr, "missing export %s\n", name);
            return 1;
        }
        ++count;
    }
    fclose(list);
    if (count == 0) return 1;
    if (dlsym(lib, "encryptit") || dlsym(lib, "_ZN4davo9encryptitEPKcS1_")) {
        fprintf(stderr, "an internal function is visible\n");
        return 1;
    }

    int (*setrunstat)(int, char **) = (int (*)(int, char **))dlsym(lib, "b_setrunstat");
    int (*getstat)(const char *, const char *, char *) =
        (int (*)(const char *, const char *, char *))dlsym(lib, "getrunstat");
    int (*message)(char *, int, const char *) =
        (int (*)(char *, int, const char *))dlsym(lib, "GetMessage");
    unsigned char *ident_bytes = (unsigned char *)dlsym(lib, "ident");

    char suite_dir[512];
    snprintf(suite_dir, sizeof suite_dir, "%s/tape", argv[2]);
    mkdir(suite_dir, 0755);
    char *args[] = {"b_setrunstat", argv[2], "tape", "2", NULL};
    if (setrunstat(4, args) != 0) return 1;
    char status[8] = {0};
    if (getstat(argv[2], "tape", status) != 0 || strcmp(status, "N/T") != 0) {
        fprintf(stderr, "round trip gave '%s'\n", status);
        return 1;
    }
    char text[128];
    message(text, 9997, NULL);
    if (strcmp(text, "Error: The Driver has changed.\nYou must run all tests again.") != 0) return 1;
    if (ident_bytes[0] != 0x24 || ident_bytes[3] != 0xF4 || ident_bytes[4] != 0) return 1;
    printf("round trip ok: %s\n", status);
    dlclose(lib);
    return 0;
}
