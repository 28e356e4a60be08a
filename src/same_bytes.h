// Whether two runs of bytes are equal, compared a block of sixteen bytes at a
// time as the converter walks them: a result that already holds the new text
// is read and compared on every regeneration, and the C library's compare may
// go a byte at a time (musl's does).
#pragma once

#include <stdint.h>
#include <string.h>

namespace velmaro {

inline bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
    uint32_t at = 0;
    for (; length - at >= 16; at += 16) {
        uint64_t a_low, a_high, b_low, b_high;
        memcpy(&a_low, a + at, 8);
        memcpy(&a_high, a + at + 8, 8);
        memcpy(&b_low, b + at, 8);
        memcpy(&b_high, b + at + 8, 8);
        if (((a_low ^ b_low) | (a_high ^ b_high)) != 0) return false;
    }
    for (; at < length; ++at)
        if (a[at] != b[at]) return false;
    return true;
}

}  // namespace velmaro
