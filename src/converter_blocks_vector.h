// Blocks of sixteen bytes in a vector register, for any instruction set that
// can compare sixteen bytes at once: `Ops` supplies the few instructions
// (SSE2 in converter_blocks_sse2.h, NEON in converter_blocks_neon.h):
//   Vector, load, store, equal (0xFF in each byte equal to a value, else 0),
//   either (or), both (and), mask (one bit a byte, the first byte lowest),
//   any (some byte set), all (every byte set).
#pragma once

#include "converter_blocks.h"

namespace velmaro::blocks {

template <class Ops>
struct Vector_blocks {
    static constexpr uint32_t WIDTH = 16;
    using Block = typename Ops::Vector;
    using Vector = typename Ops::Vector;

    static Block load(const uint8_t* from) { return Ops::load(from); }
    static void copy(uint8_t* to, const uint8_t* from) { Ops::store(to, Ops::load(from)); }

    // The bytes a literal of the given kind must stop at: a line end, a
    // backslash, or one it cannot hold.
    template <bool DOUBLE_QUOTED>
    static Vector stop_hits(Block block) {
        const Vector stops = Ops::either(Ops::equal(block, CR), Ops::equal(block, BACKSLASH));
        if (DOUBLE_QUOTED)
            return Ops::either(stops, Ops::either(Ops::equal(block, DOLLAR), Ops::equal(block, DOUBLE_QUOTE)));
        return Ops::either(stops, Ops::equal(block, APOSTROPHE));
    }
    // Stores the block at `from`; the bytes a literal of the given kind must
    // stop at, one bit a byte. Most blocks hold none, and where the mask
    // costs more than a test for any, the test goes first.
    template <bool DOUBLE_QUOTED>
    static uint32_t copy_one(uint8_t* to, const uint8_t* from) {
        const Block block = Ops::load(from);
        Ops::store(to, block);
        const Vector found = stop_hits<DOUBLE_QUOTED>(block);
        return Ops::any(found) ? Ops::mask(found) : 0;
    }
    // The same for two blocks in a row.
    template <bool DOUBLE_QUOTED>
    static uint32_t copy_two(uint8_t* to, const uint8_t* from) {
        const Block first = Ops::load(from), second = Ops::load(from + WIDTH);
        Ops::store(to, first);
        Ops::store(to + WIDTH, second);
        const Vector first_hits = stop_hits<DOUBLE_QUOTED>(first), second_hits = stop_hits<DOUBLE_QUOTED>(second);
        if (!Ops::any(Ops::either(first_hits, second_hits))) return 0;
        return Ops::mask(first_hits) | Ops::mask(second_hits) << WIDTH;
    }
    static Stops stops(Block block) {
        const uint32_t backslashes = Ops::mask(Ops::equal(block, BACKSLASH));
        return {Ops::mask(Ops::equal(block, APOSTROPHE)),
                backslashes | Ops::mask(Ops::either(Ops::equal(block, DOLLAR), Ops::equal(block, DOUBLE_QUOTE))),
                backslashes, Ops::mask(Ops::equal(block, CR))};
    }
    static Vector blanks(Block block) { return Ops::either(Ops::equal(block, SPACE), Ops::equal(block, TAB)); }
    static uint32_t non_blanks(Block block) { return ~Ops::mask(blanks(block)) & 0xFFFF; }
    static uint32_t non_blanks_in_two(const uint8_t* from) {
        const Vector first_blanks = blanks(Ops::load(from)), second_blanks = blanks(Ops::load(from + WIDTH));
        if (Ops::all(Ops::both(first_blanks, second_blanks))) return 0;
        return ~(Ops::mask(first_blanks) | Ops::mask(second_blanks) << WIDTH);
    }
};

}  // namespace velmaro::blocks
