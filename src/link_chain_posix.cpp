#include "link_chain_posix.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

namespace velmaro {

namespace {

// Static, as it is larger than a stack page.
char link_text[PATH_MAX];

}  // namespace

bool end_of_links(int folder, const char* name, char* into, size_t size) {
    const size_t length = strlen(name);
    if (length >= size) return false;
    memcpy(into, name, length + 1);
    // As far as the kernel follows links: 40, then one more look at the end.
    for (int hops = 0; hops <= 40; ++hops) {
        const ssize_t n = readlinkat(folder, into, link_text, sizeof link_text - 1);
        if (n < 0) return errno == EINVAL || errno == ENOENT;  // not a link, or missing: the end
        size_t folder = 0;
        if (link_text[0] != '/')
            for (size_t i = 0; into[i] != '\0'; ++i)
                if (into[i] == '/') folder = i + 1;
        if (folder + static_cast<size_t>(n) >= size) return false;
        memcpy(into + folder, link_text, static_cast<size_t>(n));
        into[folder + static_cast<size_t>(n)] = '\0';
    }
    return false;
}

}  // namespace velmaro
