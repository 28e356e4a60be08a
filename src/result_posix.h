// What a POSIX result keeps across its replacement, which the new file is
// given before it takes the result's place: rights, owner and group (its
// extended attributes are read from the result itself); and where the
// replacement is made.
#pragma once

#include <fcntl.h>
#include <stdint.h>

namespace velmaro {

struct Kept_facts {
    uint32_t mode = 0;  // rights, with the set-user-ID, set-group-ID and sticky bits
    uint32_t owner = 0;
    uint32_t group = 0;
};

// The folder a replacement's names are taken in: a link's target's, held
// open, so that a chain that changes meanwhile never redirects the new file
// or the rename; the working folder for the result's own name.
struct Result_place {
    int folder = AT_FDCWD;
};

}  // namespace velmaro
