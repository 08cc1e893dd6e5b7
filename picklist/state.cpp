// The state of the one open pick-list, shared by the reader and the dialog.
#include "picklist/picklist.hpp"

namespace davo::picklist {

Widget RetWid = nullptr;
int type = 0;
int flag = 0;
char* ver = nullptr;
int position = 0;
XFontStruct* font1 = nullptr;
XmFontList fontlist = nullptr;
std::unique_ptr<ListItem> LItem;

}  // namespace davo::picklist
