/* A Motif host built against the installed library, through pkg-config and
 * through the CMake package. Like the kit's front end it opens its window
 * with a text field before its first library call: a host whose link line
 * binds Xt's vendor shell before Motif's dies there with BadWindow. */
#include <Xm/Form.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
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

int main(int argc, char **argv) {
    XtAppContext app;
    Widget top = XtVaAppInitialize(&app, "InstalledHost", NULL, 0, &argc, argv, NULL, NULL);
    Widget form = XmCreateForm(top, "Form", NULL, 0);
    XtVaCreateManagedWidget("Field", xmTextFieldWidgetClass, form, NULL);
    XtManageChild(form);
    XtRealizeWidget(top);
    /* The server's answers to the start-up arrive; an error ends the host. */
    XSync(XtDisplay(top), False);
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    XSync(XtDisplay(top), False);

    char text[64];
    GetMessage(text, 12, NULL);
    return strcmp(text, "Error: Can not allocate memory!") != 0;
}
