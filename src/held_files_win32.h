// What Windows says of a file another program holds for a moment: a second
// run, an editor, a virus scanner or the search indexer.
#pragma once

#include <windows.h>

namespace velmaro {

// Another handle's sharing or lock stands in the way, for now.
inline bool held(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// What a rename or replacement over a file another program holds gives.
inline bool held_in_replacement(DWORD error) {
    return held(error) || error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

}  // namespace velmaro
