// Short strings, and the messages that name the argument.
#include "messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShortString, AppendKeepsTheFirst255Bytes) {
    velmaro::Short_string text;
    text.append(std::string(200, 'a').data(), 200);
    text.append(std::string(100, 'b').data(), 100);
    EXPECT_EQ(text.length, 255);
    EXPECT_EQ(text.bytes[199], 'a');
    EXPECT_EQ(text.bytes[254], 'b');
    text.append("c", 1);
    EXPECT_EQ(text.length, 255);
    EXPECT_EQ(text.bytes[254], 'b');
}

}  // namespace
