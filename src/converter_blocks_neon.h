// The vector instructions of NEON, for 64-bit ARM machines.
#pragma once

#include <arm_neon.h>

#include "converter_blocks_vector.h"

namespace velmaro::blocks {

struct Neon_ops {
    using Vector = uint8x16_t;

    static Vector load(const uint8_t* from) { return vld1q_u8(from); }
    static void store(uint8_t* to, Vector vector) { vst1q_u8(to, vector); }
    static Vector equal(Vector vector, uint8_t byte) { return vceqq_u8(vector, vdupq_n_u8(byte)); }
    static Vector either(Vector a, Vector b) { return vorrq_u8(a, b); }
    static Vector both(Vector a, Vector b) { return vandq_u8(a, b); }
    // NEON has no byte mask instruction: each hit keeps its own bit of a byte
    // (bit n for byte n of either half), and each half's bits add up into
    // one byte.
    static uint32_t mask(Vector hits) {
        static constexpr uint8_t BIT_OF_LANE[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t bits = vandq_u8(hits, vld1q_u8(BIT_OF_LANE));
        return static_cast<uint32_t>(vaddv_u8(vget_low_u8(bits))) |
               static_cast<uint32_t>(vaddv_u8(vget_high_u8(bits))) << 8;
    }
    // One reduction each, cheaper than the mask.
    static bool any(Vector hits) { return vmaxvq_u8(hits) != 0; }
    static bool all(Vector hits) { return vminvq_u8(hits) == 0xFF; }
};

using Neon_blocks = Vector_blocks<Neon_ops>;

}  // namespace velmaro::blocks
