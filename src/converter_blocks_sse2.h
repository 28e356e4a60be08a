// The vector instructions of SSE2, for x86 machines.
#pragma once

#include <emmintrin.h>

#include "converter_blocks_vector.h"

namespace velmaro::blocks {

struct Sse2_ops {
    using Vector = __m128i;

    static Vector load(const uint8_t* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }
    static void store(uint8_t* to, Vector vector) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), vector); }
    static Vector equal(Vector vector, uint8_t byte) {
        return _mm_cmpeq_epi8(vector, _mm_set1_epi8(static_cast<char>(byte)));
    }
    static Vector either(Vector a, Vector b) { return _mm_or_si128(a, b); }
    static Vector both(Vector a, Vector b) { return _mm_and_si128(a, b); }
    static uint32_t mask(Vector hits) { return static_cast<uint32_t>(_mm_movemask_epi8(hits)); }
    // The mask is one instruction: the tests are the mask.
    static bool any(Vector hits) { return mask(hits) != 0; }
    static bool all(Vector hits) { return mask(hits) == 0xFFFF; }
};

using Sse2_blocks = Vector_blocks<Sse2_ops>;

}  // namespace velmaro::blocks
