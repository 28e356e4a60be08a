// Blocks of sixteen bytes in an SSE2 register, for x86 machines.
#pragma once

#include <emmintrin.h>

#include "converter_blocks.h"

namespace velmaro::blocks {

struct Sse2_blocks {
    static constexpr uint32_t WIDTH = 16;
    using Block = __m128i;

    static Block load(const uint8_t* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }
    static void store(uint8_t* to, Block block) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block); }
    static void copy(uint8_t* to, const uint8_t* from) { store(to, load(from)); }
    static __m128i hits(Block block, uint8_t byte) {
        return _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(byte)));
    }
    static uint32_t mask(__m128i hits) { return static_cast<uint32_t>(_mm_movemask_epi8(hits)); }

    // Whether the block holds a byte that a literal of the given kind must
    // stop at: a line end, a backslash, or one it cannot hold.
    template <bool DOUBLE_QUOTED>
    static __m128i stop_hits(Block block) {
        const __m128i stops = _mm_or_si128(hits(block, CR), hits(block, BACKSLASH));
        if (DOUBLE_QUOTED) return _mm_or_si128(stops, _mm_or_si128(hits(block, DOLLAR), hits(block, DOUBLE_QUOTE)));
        return _mm_or_si128(stops, hits(block, APOSTROPHE));
    }
    // Stores the block at `from`; the bytes a literal of the given kind must
    // stop at, one bit a byte.
    template <bool DOUBLE_QUOTED>
    static uint32_t copy_one(uint8_t* to, const uint8_t* from) {
        const Block block = load(from);
        store(to, block);
        return mask(stop_hits<DOUBLE_QUOTED>(block));
    }
    // The same for two blocks in a row.
    template <bool DOUBLE_QUOTED>
    static uint32_t copy_two(uint8_t* to, const uint8_t* from) {
        const Block first = load(from), second = load(from + WIDTH);
        store(to, first);
        store(to + WIDTH, second);
        const __m128i first_hits = stop_hits<DOUBLE_QUOTED>(first), second_hits = stop_hits<DOUBLE_QUOTED>(second);
        if (mask(_mm_or_si128(first_hits, second_hits)) == 0) return 0;
        return mask(first_hits) | mask(second_hits) << WIDTH;
    }
    static Stops stops(Block block) {
        const uint32_t backslashes = mask(hits(block, BACKSLASH));
        return {mask(hits(block, APOSTROPHE)),
                backslashes | mask(_mm_or_si128(hits(block, DOLLAR), hits(block, DOUBLE_QUOTE))), backslashes,
                mask(hits(block, CR))};
    }
    static uint32_t non_blanks(Block block) {
        return ~mask(_mm_or_si128(hits(block, SPACE), hits(block, TAB))) & 0xFFFF;
    }
    static uint32_t non_blanks_in_two(const uint8_t* from) {
        const Block first = load(from), second = load(from + WIDTH);
        const __m128i first_blanks = _mm_or_si128(hits(first, SPACE), hits(first, TAB));
        const __m128i second_blanks = _mm_or_si128(hits(second, SPACE), hits(second, TAB));
        if (mask(_mm_and_si128(first_blanks, second_blanks)) == 0xFFFF) return 0;
        return ~(mask(first_blanks) | mask(second_blanks) << WIDTH);
    }
};

}  // namespace velmaro::blocks
