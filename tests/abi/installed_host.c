/* A host built against the installed library through pkg-config. */
#include <davororuriv.h>
#include <string.h>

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
    GetMessage(text, 12, NULL);
    return strcmp(text, "Error: Can not allocate memory!") != 0;
}
