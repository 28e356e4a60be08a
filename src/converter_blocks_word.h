// Blocks of eight bytes in one 64-bit word, in plain C++, for any machine.
// The word is read first byte lowest whatever the byte order; a byte is
// marked by its top bit.
#pragma once

#include <string.h>

#include "converter_blocks.h"

namespace velmaro::blocks {

struct Word_blocks {
    static constexpr uint32_t WIDTH = 8;
    using Block = uint64_t;
    static constexpr uint64_t ONES = 0x0101010101010101u;
    static constexpr uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7Fu;

    static Block load(const uint8_t* from) {
        Block word = 0;
        for (uint32_t i = 0; i < WIDTH; ++i) word |= static_cast<Block>(from[i]) << (8 * i);
        return word;
    }
    static void copy(uint8_t* to, const uint8_t* from) { memcpy(to, from, WIDTH); }
    // The top bit of every byte equal to `byte`, exactly: no carry crosses
    // from one byte into the next.
    static uint64_t hits(Block word, uint8_t byte) {
        const uint64_t x = word ^ (ONES * byte);
        return ~(((x & LOW_SEVEN) + LOW_SEVEN) | x | LOW_SEVEN);
    }
    // The marks gathered into one bit a byte.
    static uint32_t mask(uint64_t marks) { return static_cast<uint32_t>(((marks >> 7) * 0x0102040810204080u) >> 56); }

    template <bool DOUBLE_QUOTED>
    static uint64_t stop_hits(Block word) {
        const uint64_t stops = hits(word, CR) | hits(word, BACKSLASH);
        if (DOUBLE_QUOTED) return stops | hits(word, DOLLAR) | hits(word, DOUBLE_QUOTE);
        return stops | hits(word, APOSTROPHE);
    }
    template <bool DOUBLE_QUOTED>
    static uint32_t copy_one(uint8_t* to, const uint8_t* from) {
        copy(to, from);
        return mask(stop_hits<DOUBLE_QUOTED>(load(from)));
    }
    template <bool DOUBLE_QUOTED>
    static uint32_t copy_two(uint8_t* to, const uint8_t* from) {
        return copy_one<DOUBLE_QUOTED>(to, from) | copy_one<DOUBLE_QUOTED>(to + WIDTH, from + WIDTH) << WIDTH;
    }
    static Stops stops(Block word) {
        const uint32_t backslashes = mask(hits(word, BACKSLASH));
        return {mask(hits(word, APOSTROPHE)), backslashes | mask(hits(word, DOLLAR) | hits(word, DOUBLE_QUOTE)),
                backslashes, mask(hits(word, CR))};
    }
    static uint32_t non_blanks(Block word) { return mask(~(hits(word, SPACE) | hits(word, TAB)) & (ONES << 7)); }
    static uint32_t non_blanks_in_two(const uint8_t* from) {
        return non_blanks(load(from)) | non_blanks(load(from + WIDTH)) << WIDTH;
    }
};

}  // namespace velmaro::blocks
