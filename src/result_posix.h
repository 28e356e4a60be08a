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
    {Write_step::create, Error_meaning::name_taken, EEXIST},
    // A folder that takes no new file: no write right, a read-only file
    // system, a name too long, a folder gone meanwhile or one that makes no
    // files (/proc).
    {Write_step::create, Error_meaning::write_in_place, EACCES},
    {Write_step::create, Error_meaning::write_in_place, EPERM},
    {Write_step::create, Error_meaning::write_in_place, EROFS},
    {Write_step::create, Error_meaning::write_in_place, ENAMETOOLONG},
    {Write_step::create, Error_meaning::write_in_place, ENOENT},
    // An owner the tool may not give (EINVAL: one this user namespace
    // cannot name).
    {Write_step::owner, Error_meaning::write_in_place, EPERM},
    {Write_step::owner, Error_meaning::write_in_place, EINVAL},
    // Attributes the tool cannot copy.
    {Write_step::attributes_read, Error_meaning::write_in_place, ANY_CODE},
    {Write_step::attributes_write, Error_meaning::write_in_place, EPERM},
    {Write_step::attributes_write, Error_meaning::write_in_place, EACCES},
    {Write_step::attributes_write, Error_meaning::write_in_place, ENOTSUP},
    {Write_step::attributes_write, Error_meaning::write_in_place, EINVAL},  // an ACL naming an unknown id
    {Write_step::attributes_write, Error_meaning::write_in_place, ERANGE},
    {Write_step::attributes_write, Error_meaning::write_in_place, E2BIG},
    {Write_step::rights, Error_meaning::write_in_place, EPERM},
    // Another file system, a result mounted on its own (as in containers), a
    // folder that keeps what it is given (append-only).
    {Write_step::rename, Error_meaning::write_in_place, EXDEV},
    {Write_step::rename, Error_meaning::write_in_place, EBUSY},
    {Write_step::rename, Error_meaning::write_in_place, EPERM},
    // An append-only attribute set since the open, a sealed file.
    {Write_step::cut, Error_meaning::may_not_cut, EPERM},
    // Another run, or another program, holds the lock; anything else says
    // the file system has none (ENOLCK, EOPNOTSUPP on network and
    // user-space file systems).
    {Write_step::lock, Error_meaning::held, EWOULDBLOCK},
    {Write_step::lock, Error_meaning::no_locks, ANY_CODE},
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
