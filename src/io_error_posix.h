// The I/O error number of a failed POSIX call.
#pragma once

#include <errno.h>
#include <stdint.h>

#include "files.h"

namespace velmaro {

// A full disk and a full quota are the same to the user.
inline uint32_t io_error_from_errno(int error) {
    return error == ENOSPC || error == EDQUOT ? DISK_FULL : static_cast<uint32_t>(error);
}

}  // namespace velmaro
