// Extended attributes through Linux's own calls (flistxattr, fgetxattr,
// fsetxattr, fremovexattr).
#include "file_attributes_posix.h"

#include <errno.h>
#include <string.h>
#include <sys/types.h>
#include <sys/xattr.h>

namespace velmaro {

namespace {

// The kernel's own attributes, which it keeps itself.
bool kernels_own(const char* attribute) {
    return strcmp(attribute, "security.ima") == 0 || strcmp(attribute, "security.evm") == 0;
}

// The largest list of names and value the kernel hands out (XATTR_LIST_MAX,
// XATTR_SIZE_MAX); static, as they are larger than a stack page. Only what
// a file holds is ever touched.
constexpr size_t ATTRIBUTES_MAX = 65536;
char old_names[ATTRIBUTES_MAX];
char new_names[ATTRIBUTES_MAX];
char old_value[ATTRIBUTES_MAX];
char new_value[ATTRIBUTES_MAX];

bool listed(const char* names, size_t size, const char* attribute) {
    for (size_t at = 0; at < size; at += strlen(names + at) + 1)
        if (strcmp(names + at, attribute) == 0) return true;
    return false;
}

Step_error reading(int error) { return {Write_step::attributes_read, static_cast<System_error>(error)}; }
Step_error writing(int error) { return {Write_step::attributes_write, static_cast<System_error>(error)}; }

}  // namespace

Step_error keep_extended_attributes(int from, int to) {
    const ssize_t old_size = flistxattr(from, old_names, sizeof old_names);
    if (old_size < 0) return errno == ENOTSUP ? Step_error{} : reading(errno);  // a file system without them
    ssize_t new_size = flistxattr(to, new_names, sizeof new_names);
    if (new_size < 0) {
        if (errno != ENOTSUP || old_size > 0) return reading(errno);
        new_size = 0;
    }
    for (size_t at = 0; at < static_cast<size_t>(old_size); at += strlen(old_names + at) + 1) {
        const char* attribute = old_names + at;
        if (kernels_own(attribute)) continue;
        const ssize_t size = fgetxattr(from, attribute, old_value, sizeof old_value);
        if (size < 0) {
            if (errno == ENODATA) continue;  // gone meanwhile
            return reading(errno);
        }
        if (listed(new_names, static_cast<size_t>(new_size), attribute) &&
            fgetxattr(to, attribute, new_value, sizeof new_value) == size &&
            memcmp(old_value, new_value, static_cast<size_t>(size)) == 0)
            continue;  // a label the folder gave it already
        if (fsetxattr(to, attribute, old_value, static_cast<size_t>(size), 0) != 0) return writing(errno);
    }
    for (size_t at = 0; at < static_cast<size_t>(new_size); at += strlen(new_names + at) + 1) {
        const char* attribute = new_names + at;
        if (kernels_own(attribute) || listed(old_names, static_cast<size_t>(old_size), attribute)) continue;
        if (fremovexattr(to, attribute) != 0 && errno != ENODATA) return writing(errno);
    }
    return {};
}

}  // namespace velmaro
