// What writing a result needs to know of Windows: nothing the tool carries
// across a replacement itself (ReplaceFileW keeps the replaced file's
// attributes and security, and Wine keeps no Windows security to carry), and
// what the system's errors mean at each step. Included by result_platform.h.
#pragma once

#include <windows.h>

#include "io_error_win32.h"

namespace velmaro {

struct Kept_facts {};

// Links are written in place on Windows: a replacement is always made beside
// the result's own name.
using Result_place = Folder;

// A device (NUL, a console, a port) is never written, and a pipe is refused
// as it cannot tell whether anyone reads it.
inline constexpr bool DEVICES_WRITTEN = false;

// The errors that say the place takes no replacement, or more than a
// failure; any other is a failed write.
inline constexpr Error_row ERROR_TABLE[] = {
    {Write_step::create, ERROR_FILE_EXISTS, Error_meaning::name_taken},
    {Write_step::create, ERROR_ALREADY_EXISTS, Error_meaning::name_taken},
    // A folder that takes no new file, a read-only medium, a name too long.
    {Write_step::create, ERROR_ACCESS_DENIED, Error_meaning::write_in_place},
    {Write_step::create, ERROR_WRITE_PROTECT, Error_meaning::write_in_place},
    {Write_step::create, ERROR_FILENAME_EXCED_RANGE, Error_meaning::write_in_place},
    // Another volume, or a folder that lets nothing go all the while.
    {Write_step::rename, ERROR_ACCESS_DENIED, Error_meaning::write_in_place},
    {Write_step::rename, ERROR_NOT_SAME_DEVICE, Error_meaning::write_in_place},
    // Another program has the file mapped.
    {Write_step::cut, ERROR_USER_MAPPED_FILE, Error_meaning::may_not_cut},
    // Another handle's lock or sharing stands in the way for now; any other
    // error says the file system has no locks.
    {Write_step::lock, ERROR_LOCK_VIOLATION, Error_meaning::held},
    {Write_step::lock, ERROR_SHARING_VIOLATION, Error_meaning::held},
    {Write_step::lock, ANY_CODE, Error_meaning::no_locks},
};

// What a run says when the result's name keeps leading to other files past
// the wait: a sharing violation, as for a held result.
inline constexpr System_error NAME_CHANGING = ERROR_SHARING_VIOLATION;

// A file open without delete sharing cannot be removed: a file this run made
// and lets go is closed first.
inline constexpr bool REMOVED_WHILE_OPEN = false;

// A result that opened but may not be written.
inline constexpr System_error ACCESS_REFUSED = ERROR_ACCESS_DENIED;

inline uint32_t io_error_from_system(System_error code) { return io_error_from_windows(code); }

}  // namespace velmaro
