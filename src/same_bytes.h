// Whether two runs of bytes are equal: a result that already holds the new
// text is read and compared on every regeneration. Compared in the
// converter's vector blocks (SSE2, NEON), four at a time with one test, or in
// 64-bit words elsewhere; the C library's compare may go a byte at a time
// (musl's does).
#pragma once

#include <stdint.h>

namespace velmaro {

bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t length);

}  // namespace velmaro
