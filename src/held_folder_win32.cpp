// Windows names every file whole: there is no folder to hold.
#include "held_folder.h"

namespace velmaro {

const char* hold_folder(const char* name, Folder&) { return name; }

void let_folder_go(Folder&) {}

}  // namespace velmaro
