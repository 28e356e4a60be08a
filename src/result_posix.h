// What a POSIX result keeps across its replacement, which the new file is
// given before it takes the result's place: rights, owner and group (its
// extended attributes are read from the result itself).
#pragma once

#include <stdint.h>

namespace velmaro {

struct Kept_facts {
    uint32_t mode = 0;  // rights, with the set-user-ID, set-group-ID and sticky bits
    uint32_t owner = 0;
    uint32_t group = 0;
};

}  // namespace velmaro
