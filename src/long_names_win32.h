// Whole names in the form that passes MAX_PATH ("\\?\C:\..."), made in the
// run's held folder: every step names its files so, as a folder may make a
// result's name long, Wine's replace takes whole names only, and a name is
// compared with the one a handle reached.
#pragma once

#include <windows.h>

#include "new_name.h"

namespace velmaro {

inline constexpr DWORD WHOLE_NAME_SIZE = NEW_NAME_SIZE + MAX_PATH + 8;

// `name` (in the process's code page), a name in the held folder `folder`,
// made whole into `into`, by Windows' rules for a name (a device's name, a
// trailing dot or space); false where it cannot be.
bool whole_name_in(const Folder& folder, const char* name, wchar_t (&into)[WHOLE_NAME_SIZE]);

// Whether `handle` was opened under the whole name `whole` itself, not
// through a link that Windows does not report as one (Wine's view of a Unix
// symbolic link). Anything that cannot be told counts as a link.
bool opened_as_named(HANDLE handle, const wchar_t* whole);

}  // namespace velmaro
