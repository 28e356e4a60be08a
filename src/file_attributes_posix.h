// Extended attributes (ACLs, user.*, security.*, trusted.*) carried from an
// old result to the new file that replaces it. Each system has calls of its
// own for them (file_attributes_linux.cpp); the descriptors are POSIX ones.
#pragma once

#include "result_platform.h"

namespace velmaro {

// Gives the new file `to` exactly the extended attributes of the old result
// `from`: each of the old one's that it lacks or holds with another value,
// and none of those it got at creation (an ACL from the folder's default).
// The kernel's own (security.ima, security.evm) are left to it. A file
// system without attributes has none to give. Code 0, or the step that
// failed (reading the old result's, writing the new file's) and the error.
Step_error keep_extended_attributes(int from, int to);

}  // namespace velmaro
