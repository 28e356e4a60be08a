// File services on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "page_files.h"

namespace velmaro {

namespace {

File_identity identity_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

bool open_page(const char* name, Opened_page& page) {
    const int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // A directory opens for reading here, but it is no page.
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return false;
    }
    page.handle = fd;
    page.identity = identity_of(info);
    page.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
}

bool open_result(const char* name, File_handle& file, File_identity& identity) {
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    // Never cut at open: the name may lead to the page. A file made here is
    // ours whatever the umask left of its rights; only an existing one may be
    // the user's "keep this".
    int fd = open(name, flags | O_CREAT | O_EXCL, 0666);
    bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = open(name, flags);
        if (fd < 0 && errno == ENOENT) {  // a symbolic link to nowhere: its target is made
            fd = open(name, flags | O_CREAT, 0666);
            created = fd >= 0;
        }
    }
    if (fd < 0) return false;
    // Asked of the open file, so nothing can slip in between.
    struct stat info;
    if (fstat(fd, &info) != 0 || (!created && (info.st_mode & 0222) == 0)) {
        close(fd);
        return false;
    }
    file = fd;
    identity = identity_of(info);
    return true;
}

bool cut_file(File_handle file) {
    const int fd = static_cast<int>(file);
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    return !S_ISREG(info.st_mode) || ftruncate(fd, 0) == 0;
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

void remove_result(const char* name, const File_identity& written) {
    struct stat info;
    if (lstat(name, &info) == 0 && !S_ISLNK(info.st_mode) && identity_of(info) == written) unlink(name);
}

}  // namespace velmaro
