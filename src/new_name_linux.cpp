// The random bits of the new file's name on Linux.
#include <string.h>
#include <sys/auxv.h>

#include "new_name.h"

namespace velmaro {

uint64_t new_name_entropy() {
    // The kernel hands every process 16 random bytes; the C library takes the
    // first 8 for its stack guard (glibc the next 8 for its pointer guard),
    // so bytes 8 to 15 are taken, and mixed before the name shows them. No
    // system call.
    uint64_t value = 0;
    if (const auto* random = reinterpret_cast<const uint8_t*>(getauxval(AT_RANDOM))) memcpy(&value, random + 8, 8);
    return value;
}

}  // namespace velmaro
