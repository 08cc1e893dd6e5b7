// Host services for fuzz programs: messages and notes are taken and dropped.
#include "davororuriv.h"

extern "C" int warnmes(Widget, int, const char*) { return 0; }
extern "C" int env_set_var(const char*, const char*) { return 0; }
extern "C" int make_gennote(gennote*) { return 0; }
