// What a POSIX system gives the steps POSIX systems share (result_posix.cpp)
// for opening a result: the open that waits out a lease, a folder held to
// name files in, and a second open of the very file a handle writes. Linux's
// are in result_linux.cpp.
#pragma once

#include <sys/stat.h>

#include "result_platform.h"

namespace velmaro {

inline File_identity identity_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Opens `name` in `folder` with `flags`, which hold O_NONBLOCK, so that a
// FIFO nobody reads never hangs the run. An ordinary file under a lease (a
// file server's oplock or delegation) is waited for as far as the system
// lets the run wait without holding up anything else; where it cannot be,
// -1 with errno EWOULDBLOCK and `held` set: another holds it for now.
int open_without_waiting(const Folder& folder, const char* name, int flags, bool& held);

// Holds the folder `name` names in `folder` (the folder itself for "."), to
// name files in from then on. -1 where it cannot.
int hold_folder(const Folder& folder, const char* name);

// A second, read-only open of the very file `handle` writes, never another
// that `name` has come to lead to. -1 where there is no way to it.
int reopen_to_read(const Folder& folder, const char* name, File_handle handle, const File_identity& identity);

}  // namespace velmaro
