// The folder of the page, which is the result's: held from the run's start,
// before the page is read, so that the page is read and the result written
// in that very folder, whatever its name comes to lead to meanwhile.
#pragma once

#include "files.h"

namespace velmaro {

// Holds the folder `name` is in (the working folder where it names none) and
// gives the part of `name` that names the file there; null where the folder
// cannot be held, so that the page cannot be opened either.
const char* hold_folder(const char* name, Folder& folder);
// Lets a held folder go.
void let_folder_go(Folder& folder);

}  // namespace velmaro
