/* A host built against the installed library, through pkg-config and
 * through the CMake package, which also brings Motif along. */
#include <davororuriv.h>
#include <string.h>
#ifdef HOST_USES_MOTIF
#include <Xm/Xm.h>
#endif

int warnmes(Widget parent, int number, const char *text) {
    (void)parent, (void)number, (void)text;
    return 0;
}
int env_set_var(const char *name, const char *value) {
    (void)name, (void)value;
    return 0;
}
int make_gennote(gennote *note) {
    (void)note;
    return 0;
}

int main(void) {
    char text[64];
#ifdef HOST_USES_MOTIF
    void (*free_string)(XmString) = XmStringFree;
    if (!free_string) return 1;
#endif
    GetMessage(text, 12, NULL);
    return strcmp(text, "Error: Can not allocate memory!") != 0;
}
