// The system error codes the unit tests of writing a result script, by what
// they say: errno on POSIX, Windows' own codes there, so that each row is
// read through the table of the platform it runs on.
#pragma once

#include "result_platform.h"

#if !defined(_WIN32)
#include <cerrno>
#endif

namespace codes {

using velmaro::System_error;

#if defined(_WIN32)
inline constexpr System_error not_found = ERROR_FILE_NOT_FOUND;
inline constexpr System_error name_taken = ERROR_FILE_EXISTS;
// No right to make or write a file; on Windows also a folder opened as a file.
inline constexpr System_error access_denied = ERROR_ACCESS_DENIED;
inline constexpr System_error is_folder = ERROR_ACCESS_DENIED;
inline constexpr System_error other_volume = ERROR_NOT_SAME_DEVICE;
// A rename that fails for good: another program keeps the result open past
// the wait.
inline constexpr System_error rename_failed = ERROR_SHARING_VIOLATION;
// ReplaceFileW moved the old result away and could not put the new file in
// its place.
inline constexpr System_error replacement_not_moved = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
// Another program holds the result open for now.
inline constexpr System_error held_open = ERROR_SHARING_VIOLATION;
inline constexpr System_error lock_held = ERROR_LOCK_VIOLATION;
// A file system without locks (FAT, some network shares).
inline constexpr System_error no_locks = ERROR_NOT_SUPPORTED;
inline constexpr System_error locks_unsupported = ERROR_INVALID_FUNCTION;
// Another program has the file mapped.
inline constexpr System_error may_not_cut = ERROR_USER_MAPPED_FILE;
inline constexpr System_error disk_full = ERROR_DISK_FULL;
inline constexpr System_error device_error = ERROR_IO_DEVICE;
#else
inline constexpr System_error not_found = ENOENT;
inline constexpr System_error name_taken = EEXIST;
inline constexpr System_error access_denied = EACCES;
inline constexpr System_error is_folder = EISDIR;
inline constexpr System_error other_volume = EXDEV;
// No right to the folder's entries (a sticky folder).
inline constexpr System_error rename_failed = EACCES;
// Never reported by a POSIX rename, which leaves the old result or the new.
inline constexpr System_error replacement_not_moved = EIO;
inline constexpr System_error held_open = EWOULDBLOCK;
inline constexpr System_error lock_held = EWOULDBLOCK;
inline constexpr System_error no_locks = ENOLCK;
inline constexpr System_error locks_unsupported = EOPNOTSUPP;
// An append-only attribute, a sealed file.
inline constexpr System_error may_not_cut = EPERM;
inline constexpr System_error disk_full = ENOSPC;
inline constexpr System_error device_error = EIO;
// Steps only POSIX takes: the owner, the extended attributes.
inline constexpr System_error owner_refused = EPERM;
#endif

// The I/O error number a run reports for `code`.
inline uint32_t io(System_error code) { return velmaro::io_error_from_system(code); }

// What a test expects where the platforms differ, both stated.
template <typename T>
T on_posix_or_windows([[maybe_unused]] T posix, [[maybe_unused]] T windows) {
#if defined(_WIN32)
    return windows;
#else
    return posix;
#endif
}

}  // namespace codes
