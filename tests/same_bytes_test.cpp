// The block compare behind an unchanged result: every length around the
// block and step sizes, a difference at every place, so that a wrong bound,
// a block left out of a step or a tail compared short shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "same_bytes.h"

namespace {

TEST(SameBytes, FindsADifferenceAtEveryPlaceOfEveryLength) {
    std::vector<uint8_t> a(400), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + 3);
    for (uint32_t length = 0; length <= 300; ++length) {
        b = a;
        EXPECT_TRUE(velmaro::same_bytes(a.data(), b.data(), length)) << length;
        for (uint32_t at = 0; at < length; ++at) {
            b[at] ^= 0x80;
            EXPECT_FALSE(velmaro::same_bytes(a.data(), b.data(), length)) << "length " << length << ", at " << at;
            b[at] ^= 0x80;
        }
        // A difference just past the end is none of its business.
        b[length] ^= 0x01;
        EXPECT_TRUE(velmaro::same_bytes(a.data(), b.data(), length)) << length;
    }
}

TEST(SameBytes, ComparesRunsAtAnyAlignment) {
    std::vector<uint8_t> a(600, 'x'), b(600, 'x');
    for (uint32_t offset = 0; offset < 16; ++offset) {
        EXPECT_TRUE(velmaro::same_bytes(a.data() + offset, b.data() + 15 - offset, 500)) << offset;
        b[15 - offset + 499] = 'y';
        EXPECT_FALSE(velmaro::same_bytes(a.data() + offset, b.data() + 15 - offset, 500)) << offset;
        b[15 - offset + 499] = 'x';
    }
}

}  // namespace
