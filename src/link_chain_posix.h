// Following a chain of symbolic links by hand, to the name of the missing
// file it ends in: the one a link result's target is made under.
#pragma once

#include <stddef.h>

namespace velmaro {

// Follows the links from `name`, in the folder `folder` holds, to the name of
// the file the chain ends in there, each relative target taken from its
// link's folder. False where the chain
// is too long, loops, or its end does not fit `size` bytes.
bool end_of_links(int folder, const char* name, char* into, size_t size);

}  // namespace velmaro
