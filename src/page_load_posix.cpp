// Opening and reading the page on POSIX systems. The tool starts no other
// program, so its files need no close-on-exec (which musl would follow with a
// call of its own per open).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "page_load.h"

namespace velmaro {

bool open_page(const Folder& folder, const char* name, Opened_page& page) {
    const int fd = openat(folder.fd, name, O_RDONLY | O_NOCTTY);
    if (fd < 0) return false;
    // A directory opens for reading here, but it is no page.
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return false;
    }
    page.handle = fd;
    page.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    page.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
}

bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got) {
    const ssize_t n = read(static_cast<int>(file), into, count);
    if (n < 0) return false;
    got = static_cast<uint32_t>(n);
    return true;
}

void close_page(File_handle file) { close(static_cast<int>(file)); }

bool hold_page_until_compared() { return true; }

}  // namespace velmaro
