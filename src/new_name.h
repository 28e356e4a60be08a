// The name of the new file a one-step replacement writes beside the result:
// ".velmaro." and six letters and digits that nobody can foretell, in the
// result's folder.
#pragma once

#include <stdint.h>

#include "files.h"

namespace velmaro {

inline constexpr uint32_t NEW_NAME_TAIL = 15;  // ".velmaro.XXXXXX"
inline constexpr uint32_t NEW_NAME_SIZE = RESULT_NAME_SIZE + NEW_NAME_TAIL;

// Tries a few names: a clash means another run, or one that was killed, left
// its file here.
inline constexpr uint32_t NEW_NAME_ATTEMPTS = 64;

// A number for the new file's name that differs from run to run.
uint32_t new_name_seed();

// The name of the new file beside `result_name`, try `attempt`: the folder
// part of `result_name`, then ".velmaro." and six characters from `seed`.
void new_file_name(const char* result_name, uint32_t seed, uint32_t attempt, char (&into)[NEW_NAME_SIZE]);

// --- provided by the platform files: the entropy by new_name_linux.cpp and
// new_name_win32.cpp, the folder part by new_name_posix.cpp and
// new_name_win32.cpp ---

// 64 bits that differ from run to run, not yet mixed.
uint64_t new_name_entropy();
// How many bytes of `name` are its folder, up to the last separator.
uint32_t folder_length(const char* name);

}  // namespace velmaro
