// What writing a result needs to know of POSIX systems: what a result keeps
// across its replacement, where a replacement is made, and what the system's
// errors mean at each step. Included by result_platform.h.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>

#include "io_error_posix.h"

namespace velmaro {

// What the new file is given before it takes the result's place: rights,
// owner and group (its extended attributes are read from the result itself).
struct Kept_facts {
    uint32_t mode = 0;  // rights, with the set-user-ID, set-group-ID and sticky bits
    uint32_t owner = 0;
    uint32_t group = 0;
};

// The folder a replacement's names are taken in: the run's, or a link's
// target's, held open, so that a chain that changes meanwhile never
// redirects the new file or the rename.
using Result_place = Folder;

// Devices and FIFOs with a reader are written, as any file.
inline constexpr bool DEVICES_WRITTEN = true;

// The errors that say the place takes no replacement, or more than a
// failure; any other is a failed write.
inline constexpr Error_row ERROR_TABLE[] = {
    {Write_step::create, EEXIST, Error_meaning::name_taken},
    // A folder that takes no new file: no write right, a read-only file
    // system, a name too long, a folder gone meanwhile or one that makes no
    // files (/proc).
    {Write_step::create, EACCES, Error_meaning::write_in_place},
    {Write_step::create, EPERM, Error_meaning::write_in_place},
    {Write_step::create, EROFS, Error_meaning::write_in_place},
    {Write_step::create, ENAMETOOLONG, Error_meaning::write_in_place},
    {Write_step::create, ENOENT, Error_meaning::write_in_place},
    // An owner the tool may not give (EINVAL: one this user namespace
    // cannot name).
    {Write_step::owner, EPERM, Error_meaning::write_in_place},
    {Write_step::owner, EINVAL, Error_meaning::write_in_place},
    // Attributes the tool cannot copy.
    {Write_step::attributes_read, ANY_CODE, Error_meaning::write_in_place},
    {Write_step::attributes_write, EPERM, Error_meaning::write_in_place},
    {Write_step::attributes_write, EACCES, Error_meaning::write_in_place},
    {Write_step::attributes_write, ENOTSUP, Error_meaning::write_in_place},
    {Write_step::attributes_write, EINVAL, Error_meaning::write_in_place},  // an ACL naming an unknown id
    {Write_step::attributes_write, ERANGE, Error_meaning::write_in_place},
    {Write_step::attributes_write, E2BIG, Error_meaning::write_in_place},
    {Write_step::rights, EPERM, Error_meaning::write_in_place},
    // Another file system, a result mounted on its own (as in containers), a
    // folder that keeps what it is given (append-only).
    {Write_step::rename, EXDEV, Error_meaning::write_in_place},
    {Write_step::rename, EBUSY, Error_meaning::write_in_place},
    {Write_step::rename, EPERM, Error_meaning::write_in_place},
    // An append-only attribute set since the open, a sealed file.
    {Write_step::cut, EPERM, Error_meaning::may_not_cut},
    // Another run, or another program, holds the lock; anything else says
    // the file system has none (ENOLCK, EOPNOTSUPP on network and
    // user-space file systems).
    {Write_step::lock, EWOULDBLOCK, Error_meaning::held},
    {Write_step::lock, ANY_CODE, Error_meaning::no_locks},
};

// A result held past the wait (a lease, reported as a fact by the open: a
// busy device says "try again" too, and is refused) ends the run with the
// held result's error.
inline constexpr bool HELD_RESULT_REFUSED = false;

// What a run says when the result's name keeps leading to other files past
// the wait: the held result's error.
inline constexpr System_error NAME_CHANGING = EWOULDBLOCK;

// A file this run made and lets go is removed while its handle, and so its
// lock, is still held: no other run takes it for the result meanwhile.
inline constexpr bool REMOVED_WHILE_OPEN = true;

// A result that opened but may not be written.
inline constexpr System_error ACCESS_REFUSED = EACCES;

inline uint32_t io_error_from_system(System_error code) { return io_error_from_errno(static_cast<int>(code)); }

}  // namespace velmaro
