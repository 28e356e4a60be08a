// Blocks of sixteen bytes in a NEON register, for 64-bit ARM machines.
#pragma once

#include <arm_neon.h>

#include "converter_blocks.h"

namespace velmaro::blocks {

struct Neon_blocks {
    static constexpr uint32_t WIDTH = 16;
    using Block = uint8x16_t;

    static Block load(const uint8_t* from) { return vld1q_u8(from); }
    static void store(uint8_t* to, Block block) { vst1q_u8(to, block); }
    static void copy(uint8_t* to, const uint8_t* from) { store(to, load(from)); }
    // 0xFF in every byte equal to `byte`, else 0.
    static uint8x16_t hits(Block block, uint8_t byte) { return vceqq_u8(block, vdupq_n_u8(byte)); }
    // NEON has no byte mask instruction: each hit keeps its own bit of a byte
    // (bit n for byte n of either half), and each half's bits add up into
    // one byte.
    static uint32_t mask(uint8x16_t hits) {
        static constexpr uint8_t BIT_OF_LANE[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t bits = vandq_u8(hits, vld1q_u8(BIT_OF_LANE));
        return static_cast<uint32_t>(vaddv_u8(vget_low_u8(bits))) |
               static_cast<uint32_t>(vaddv_u8(vget_high_u8(bits))) << 8;
    }
    static bool any(uint8x16_t hits) { return vmaxvq_u8(hits) != 0; }

    // Whether the block holds a byte that a literal of the given kind must
    // stop at: a line end, a backslash, or one it cannot hold.
    template <bool DOUBLE_QUOTED>
    static uint8x16_t stop_hits(Block block) {
        const uint8x16_t stops = vorrq_u8(hits(block, CR), hits(block, BACKSLASH));
        if (DOUBLE_QUOTED) return vorrq_u8(stops, vorrq_u8(hits(block, DOLLAR), hits(block, DOUBLE_QUOTE)));
        return vorrq_u8(stops, hits(block, APOSTROPHE));
    }
    // Stores the block at `from`; the bytes a literal of the given kind must
    // stop at, one bit a byte. Most blocks hold none, and a test for any is
    // cheaper than the mask.
    template <bool DOUBLE_QUOTED>
    static uint32_t copy_one(uint8_t* to, const uint8_t* from) {
        const Block block = load(from);
        store(to, block);
        const uint8x16_t found = stop_hits<DOUBLE_QUOTED>(block);
        return any(found) ? mask(found) : 0;
    }
    // The same for two blocks in a row.
    template <bool DOUBLE_QUOTED>
    static uint32_t copy_two(uint8_t* to, const uint8_t* from) {
        const Block first = load(from), second = load(from + WIDTH);
        store(to, first);
        store(to + WIDTH, second);
        const uint8x16_t first_hits = stop_hits<DOUBLE_QUOTED>(first), second_hits = stop_hits<DOUBLE_QUOTED>(second);
        if (!any(vorrq_u8(first_hits, second_hits))) return 0;
        return mask(first_hits) | mask(second_hits) << WIDTH;
    }
    static Stops stops(Block block) {
        const uint32_t backslashes = mask(hits(block, BACKSLASH));
        return {mask(hits(block, APOSTROPHE)),
                backslashes | mask(vorrq_u8(hits(block, DOLLAR), hits(block, DOUBLE_QUOTE))), backslashes,
                mask(hits(block, CR))};
    }
    static uint8x16_t blanks(Block block) { return vorrq_u8(hits(block, SPACE), hits(block, TAB)); }
    static uint32_t non_blanks(Block block) { return mask(vmvnq_u8(blanks(block))); }
    static uint32_t non_blanks_in_two(const uint8_t* from) {
        const uint8x16_t first = vmvnq_u8(blanks(load(from))), second = vmvnq_u8(blanks(load(from + WIDTH)));
        if (!any(vorrq_u8(first, second))) return 0;
        return mask(first) | mask(second) << WIDTH;
    }
};

}  // namespace velmaro::blocks
