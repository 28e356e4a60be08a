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

// The errors that say the place takes no replacement, another program holds
// the result for now, or more than a failure; any other is a failed write.
inline constexpr Error_row ERROR_TABLE[] = {
    // Another program's sharing mode or lock keeps the result out for now.
    {Write_step::open, Error_meaning::held, ERROR_SHARING_VIOLATION},
    {Write_step::open, Error_meaning::held, ERROR_LOCK_VIOLATION},
    {Write_step::create, Error_meaning::name_taken, ERROR_FILE_EXISTS},
    {Write_step::create, Error_meaning::name_taken, ERROR_ALREADY_EXISTS},
    // A folder that takes no new file, a read-only medium, a name too long.
    {Write_step::create, Error_meaning::write_in_place, ERROR_ACCESS_DENIED},
    {Write_step::create, Error_meaning::write_in_place, ERROR_WRITE_PROTECT},
    {Write_step::create, Error_meaning::write_in_place, ERROR_FILENAME_EXCED_RANGE},
    // A replacement or rename over a file another program holds open.
    {Write_step::rename, Error_meaning::held, ERROR_SHARING_VIOLATION},
    {Write_step::rename, Error_meaning::held, ERROR_LOCK_VIOLATION},
    {Write_step::rename, Error_meaning::held, ERROR_UNABLE_TO_REMOVE_REPLACED},
    // So is a rename over a held file under Wine, and any in a folder that
    // lets nothing go: once the wait is over, written in place.
    {Write_step::rename, Error_meaning::held_or_not_here, ERROR_ACCESS_DENIED},
    // Another volume.
    {Write_step::rename, Error_meaning::write_in_place, ERROR_NOT_SAME_DEVICE},
    // ReplaceFileW has moved the old result away and cannot move the new
    // file in (no backup name was given); or the result went away before it
    // (another run replacing it).
    {Write_step::rename, Error_meaning::old_result_gone, ERROR_UNABLE_TO_MOVE_REPLACEMENT},
    {Write_step::rename, Error_meaning::result_gone, ERROR_FILE_NOT_FOUND},
    // Another program has the file mapped.
    {Write_step::cut, Error_meaning::may_not_cut, ERROR_USER_MAPPED_FILE},
    // Another handle's lock or sharing stands in the way for now; any other
    // error says the file system has no locks.
    {Write_step::lock, Error_meaning::held, ERROR_LOCK_VIOLATION},
    {Write_step::lock, Error_meaning::held, ERROR_SHARING_VIOLATION},
    {Write_step::lock, Error_meaning::no_locks, ANY_CODE},
};

// A result another program keeps out past the wait gets the cannot-create
// message, as a result that does not open for writing always has here.
inline constexpr bool HELD_RESULT_REFUSED = true;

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
