// File services on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "page_files.h"

namespace velmaro {

bool open_page(const char* name, File_handle& file, bool& whole_reads) {
    const int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // A directory opens for reading here, but it is no page.
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return false;
    }
    file = fd;
    whole_reads = S_ISREG(info.st_mode);
    return true;
}

bool create_result(const char* name, File_handle& file) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    file = fd;
    return true;
}

bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got) {
    const ssize_t n = read(static_cast<int>(file), into, count);
    if (n < 0) return false;
    got = static_cast<uint32_t>(n);
    return true;
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written) {
    const ssize_t n = write(static_cast<int>(file), bytes, count);
    if (n < 0) return errno == ENOSPC ? DISK_FULL : static_cast<uint32_t>(errno);
    written = static_cast<uint32_t>(n);
    return 0;
}

void close_file(File_handle file) { close(static_cast<int>(file)); }

void remove_file(const char* name) { unlink(name); }

}  // namespace velmaro
