#include "same_bytes.h"

#include <stddef.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace velmaro {

namespace {

#if defined(__SSE2__)
using Block = __m128i;
inline Block load(const uint8_t* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }
inline Block differ(Block a, Block b) { return _mm_xor_si128(a, b); }
inline Block either(Block a, Block b) { return _mm_or_si128(a, b); }
inline bool none(Block x) { return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF; }
#elif defined(__ARM_NEON) && defined(__aarch64__)
using Block = uint8x16_t;
inline Block load(const uint8_t* from) { return vld1q_u8(from); }
inline Block differ(Block a, Block b) { return veorq_u8(a, b); }
inline Block either(Block a, Block b) { return vorrq_u8(a, b); }
inline bool none(Block x) { return vmaxvq_u8(x) == 0; }
#else
// Two 64-bit words, in either byte order: only equality counts.
struct Block {
    uint64_t low, high;
};
inline Block load(const uint8_t* from) {
    Block block;
    memcpy(&block.low, from, 8);
    memcpy(&block.high, from + 8, 8);
    return block;
}
inline Block differ(Block a, Block b) { return {a.low ^ b.low, a.high ^ b.high}; }
inline Block either(Block a, Block b) { return {a.low | b.low, a.high | b.high}; }
inline bool none(Block x) { return (x.low | x.high) == 0; }
#endif

constexpr uint32_t WIDTH = 16;
// Blocks a step, with one test: most results are equal to their end.
constexpr uint32_t STEP = 8 * WIDTH;

inline Block differ_at(const uint8_t* a, const uint8_t* b, size_t at) { return differ(load(a + at), load(b + at)); }

}  // namespace

bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
    if (length < WIDTH) {
        for (uint32_t at = 0; at < length; ++at)
            if (a[at] != b[at]) return false;
        return true;
    }
    // Pointers, not 32-bit offsets, so that each block's address is one add.
    const uint8_t* const a_end = a + length;
    for (; a_end - a >= STEP; a += STEP, b += STEP) {
        Block found = differ_at(a, b, 0);
        for (size_t block = WIDTH; block < STEP; block += WIDTH) found = either(found, differ_at(a, b, block));
        if (!none(found)) return false;
    }
    for (; a_end - a >= WIDTH; a += WIDTH, b += WIDTH)
        if (!none(differ_at(a, b, 0))) return false;
    // The last bytes, in a block that ends where the runs end.
    const size_t left = static_cast<size_t>(a_end - a);
    return left == 0 || none(differ_at(a + left - WIDTH, b + left - WIDTH, 0));
}

}  // namespace velmaro
