// The name of the new file a replacement writes beside the result.
#include "new_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sys/auxv.h>
#include <set>
#include <string>

namespace {

TEST(NewFileName, StandsBesideTheResultUnderAShortNameOfItsOwn) {
    struct Row {
        std::string result;
        std::string folder;  // the part the new name keeps
    };
    const Row rows[] = {
        {"p.htm.php", ""},
        {"sub/p.htm.php", "sub/"},
        {"/abs/dir/p.php", "/abs/dir/"},
        {"a\\b/c.php", "a\\b/"},
        {std::string(251, 'n') + ".php", ""},  // the longest name a folder holds
    };
    static char name[velmaro::NEW_NAME_SIZE];
    for (const Row& row : rows) {
        std::set<std::string> seen;
        for (uint32_t attempt = 0; attempt < 64; ++attempt) {
            velmaro::new_file_name(row.result.c_str(), 12345, attempt, name);
            const std::string made = name;
            ASSERT_EQ(made.size(), row.folder.size() + velmaro::NEW_NAME_TAIL) << row.result;
            EXPECT_EQ(made.substr(0, row.folder.size() + 9), row.folder + ".velmaro.") << row.result;
            for (char c : made.substr(row.folder.size() + 9)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << made;
            seen.insert(made);
        }
        EXPECT_EQ(seen.size(), 64u) << "every attempt tries another name: " << row.result;
    }
    // Another run (another seed) starts elsewhere.
    velmaro::new_file_name("p.php", 1, 0, name);
    const std::string first = name;
    velmaro::new_file_name("p.php", 2, 0, name);
    EXPECT_NE(first, name);
}

TEST(NewFileName, TakesEachCharacterFromFiveBitsOfTheSeed) {
    // Six of 32 letters and digits: 2^30 names, from the seed's low 30 bits,
    // the lowest five first; each attempt adds 0x9E3779B1.
    struct Row {
        uint32_t seed, attempt;
        std::string tail;
    };
    const Row rows[] = {
        {0, 0, "aaaaaa"},
        {0xFFFFFFFF, 0, "555555"},  // the last of the 32
        {0x3E0F83E0, 0, "a5a5a5"},  // 00000 11111 00000 11111 00000 11111, lowest first
        {0, 1, "rn4odp"},
        {12345, 63, "iwio0x"},
    };
    static char name[velmaro::NEW_NAME_SIZE];
    for (const Row& row : rows) {
        velmaro::new_file_name("p.php", row.seed, row.attempt, name);
        EXPECT_EQ(std::string(name), ".velmaro." + row.tail) << row.seed << " try " << row.attempt;
    }
}

TEST(NewNameEntropy, IsNotTheStackGuardsBytes) {
    // The kernel's 16 random bytes: the C library's stack guard is made of
    // the first 8, so names in a folder must not show them.
    uint64_t stack_guard_bytes = 0;
    std::memcpy(&stack_guard_bytes, reinterpret_cast<const void*>(getauxval(AT_RANDOM)), 8);
    EXPECT_NE(velmaro::new_name_entropy(), stack_guard_bytes);
    EXPECT_NE(velmaro::new_name_entropy(), 0u);
}

}  // namespace
