// The I/O error numbers the tool gives Windows' system error codes.
#include "files.h"
#include "io_error_win32.h"

#include <gtest/gtest.h>

namespace {

TEST(IoErrorFromWindows, MapsSystemCodes) {
    struct Row {
        uint32_t code;
        uint32_t number;
    };
    const Row rows[] = {
        {0, 0},     {2, 2},     {5, 5},     {18, 18},                // below 19: kept
        {19, 150},  {25, 156},  {31, 162},                           // plus 131
        {32, 5},    {145, 5},   {183, 5},                            // sharing, not empty, exists
        {112, 101},   {1295, 101},                                   // disk full, quota
        {33, 33},   {87, 87},   {1234, 1234}, {0x12345, 0x2345},     // low 16 bits
        {0xFFFFFFFF, 0xFFFF},
    };
    for (const Row& row : rows)
        EXPECT_EQ(velmaro::io_error_from_windows(row.code), row.number) << "code " << row.code;
}

}  // namespace
