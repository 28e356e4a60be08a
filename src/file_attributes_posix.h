// Extended attributes (ACLs, user.*, security.*, trusted.*) carried from an
// old result to the new file that replaces it.
#pragma once

#include <stdint.h>

namespace velmaro {

// Gives the new file `to` exactly the extended attributes of the old result
// `from`: each of the old one's that it lacks or holds with another value,
// and none of those it got at creation (an ACL from the folder's default).
// The kernel's own (security.ima, security.evm) are left to it. 0, NOT_HERE
// where one cannot be given or taken (the result is then written in place,
// where it keeps them all), or the I/O error number.
uint32_t keep_extended_attributes(int from, int to);

}  // namespace velmaro
