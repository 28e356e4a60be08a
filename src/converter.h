// The conversion phase: turns a loaded page into PHP source text in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velmaro {

// A page holds 1 to PAGE_LIMIT bytes.
inline constexpr uint32_t PAGE_LIMIT = 10240;
// One spare byte after the longest page, always zero, so the walker may look
// one byte past the page's end.
inline constexpr uint32_t A_IN_SIZE = PAGE_LIMIT + 1;
// The room check stops at OUT_ROOM; a pass that passes it writes at most ten
// more bytes, and the margin after OUT_ROOM holds them.
inline constexpr uint32_t OUT_ROOM = 10240;
inline constexpr uint32_t A_OUT_SIZE = 10251;
// The longest result: the last room check passes at 10239, then a backslash
// (2), a switch (3), a closing quote (1) and the terminator (1) may follow.
inline constexpr uint32_t RESULT_LIMIT = 10248;

struct Page {
    uint8_t A_IN[A_IN_SIZE];  // bytes 0..S_IN are the page; A_IN[S_IN + 1] is zero
    uint32_t S_IN;            // index of the page's last byte
};

struct Result {
    uint8_t A_OUT[A_OUT_SIZE];
    uint32_t S_OUT;  // index of the terminating ';': the result is S_OUT + 1 bytes
};

enum class Conversion {
    done,
    no_data,            // the page holds nothing but blanks and line ends
    buffer_too_small,   // the result does not fit the result buffer
};

// Fills `page` from `length` bytes; false when the length is out of 1..PAGE_LIMIT.
bool make_page(Page& page, const uint8_t* bytes, size_t length);

// Converts page.A_IN[0..S_IN] into result.A_OUT[0..S_OUT]. On a refusal
// `result` holds no usable text. Runs of bytes that need no attention are
// found and copied a block at a time: sixteen bytes with SSE2 on x86, with
// NEON on arm64, else as `convert_portable` does.
Conversion convert(const Page& page, Result& result);

// The same conversion with blocks of one 64-bit word, in plain C++, on any
// byte order: what `convert` is where neither SSE2 nor NEON is there. Both
// give the same outcome and bytes.
Conversion convert_portable(const Page& page, Result& result);

}  // namespace velmaro
