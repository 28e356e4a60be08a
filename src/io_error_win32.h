// The I/O error number of a failed Windows call: what the runtime stop
// reports, as the tool's Windows builds always have. Plain numbers, so that
// the tests check it on any system.
#pragma once

#include <stdint.h>

#include "files.h"

namespace velmaro {

inline uint32_t io_error_from_windows(uint32_t code) {
    if (code < 19) return code;
    if (code <= 31) return code + 131;
    switch (code) {
        case 32:    // sharing violation
        case 145:   // directory not empty
        case 183:   // already exists
        case 1175:  // a replacement another program's handle keeps out
        case 1176:  // (ERROR_UNABLE_TO_REMOVE_REPLACED, _MOVE_REPLACEMENT)
            return 5;
        case 112:   // disk full
        case 1295:  // disk quota exceeded: to a user, a full disk
            return DISK_FULL;
        default:
            return code & 0xFFFF;
    }
}

}  // namespace velmaro
