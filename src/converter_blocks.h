// What the converter's block walker needs of a block type: the byte values it
// stops at, and where they stand in a block. A block type (sixteen bytes in a
// vector register, converter_blocks_vector.h, with SSE2 or NEON; eight in a
// 64-bit word, converter_blocks_word.h) provides:
//   WIDTH, Block, load, copy (WIDTH bytes),
//   copy_one<DOUBLE_QUOTED> / copy_two<DOUBLE_QUOTED>: copy one or two blocks
//     and return the bytes a literal of that kind must stop at,
//   stops: the Stops of a block,
//   non_blanks / non_blanks_in_two: the bytes that are neither space nor tab.
// Every mask has one bit a byte, the first byte lowest, so that masks of two
// blocks join by a shift and a carry can run from one byte to the next.
#pragma once

#include <stdint.h>

namespace velmaro::blocks {

inline constexpr uint8_t CR = 0x0D;
inline constexpr uint8_t SPACE = 0x20;
inline constexpr uint8_t TAB = 0x09;
inline constexpr uint8_t APOSTROPHE = 0x27;
inline constexpr uint8_t DOUBLE_QUOTE = 0x22;
inline constexpr uint8_t BACKSLASH = 0x5C;
inline constexpr uint8_t DOLLAR = 0x24;

// Where the bytes that need attention stand in a block.
struct Stops {
    uint32_t apostrophes;
    uint32_t breaks;  // backslashes, dollar signs and double quotes: what a double-quoted literal cannot hold
    uint32_t backslashes;
    uint32_t line_ends;
};

}  // namespace velmaro::blocks
