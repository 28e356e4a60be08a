#include "new_name.h"

#include <string.h>

namespace velmaro {

uint32_t new_name_seed() {
    // Mixed, so that runs started together differ in every character, and
    // folded, so that the name shows none of the bits it came from.
    uint64_t value = new_name_entropy();
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return static_cast<uint32_t>(value >> 32) ^ static_cast<uint32_t>(value);
}

void new_file_name(const char* result_name, uint32_t seed, uint32_t attempt, char (&into)[NEW_NAME_SIZE]) {
    static constexpr char LEAD[] = ".velmaro.";
    static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz012345";
    const uint32_t folder = folder_length(result_name);
    memcpy(into, result_name, folder);
    memcpy(into + folder, LEAD, sizeof LEAD - 1);
    char* tail = into + folder + sizeof LEAD - 1;
    // Each attempt steps through the 2^30 names by an odd number.
    uint32_t value = seed + attempt * 0x9E3779B1u;
    for (int i = 0; i < 6; ++i, value >>= 5) tail[i] = DIGITS[value & 31];
    tail[6] = '\0';
}

}  // namespace velmaro
