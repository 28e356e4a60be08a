// Whole names in the form that passes MAX_PATH ("\\?\C:\..."), as a folder
// may make a result's name long: for the replace, which Wine takes whole
// only, and to compare with the name a handle reached.
#pragma once

#include <windows.h>

#include "new_name.h"

namespace velmaro {

inline constexpr DWORD WHOLE_NAME_SIZE = NEW_NAME_SIZE + MAX_PATH + 8;

// `name` (in the process's code page) made whole into `into`; false where
// it cannot be.
bool made_whole(const char* name, wchar_t (&into)[WHOLE_NAME_SIZE]);

// Whether `handle` was opened under `name` itself, not through a link that
// Windows does not report as one (Wine's view of a Unix symbolic link).
// Anything that cannot be told counts as a link.
bool opened_as_named(HANDLE handle, const char* name);

}  // namespace velmaro
