// File services on POSIX systems. The tool starts no other program, so its
// files need no close-on-exec (which musl would follow with a call of its own
// per open).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "page_files.h"

namespace velmaro {

namespace {

File_identity identity_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// A full disk and a full quota are the same to the user.
uint32_t io_error_from_errno(int error) {
    return error == ENOSPC || error == EDQUOT ? DISK_FULL : static_cast<uint32_t>(error);
}

// The missing file a chain of symbolic links ends in, which this run makes;
// static, as it is larger than a stack page.
char made_name[PATH_MAX];
char link_text[PATH_MAX];

// Follows the links from `name` to the name of the file the chain ends in,
// each relative target taken from its link's folder. False where the chain
// is too long or loops.
bool end_of_links(const char* name, char (&into)[PATH_MAX]) {
    const size_t length = strlen(name);
    if (length >= sizeof into) return false;
    memcpy(into, name, length + 1);
    for (int hops = 0; hops < 40; ++hops) {
        const ssize_t n = readlink(into, link_text, sizeof link_text - 1);
        if (n < 0) return errno == EINVAL || errno == ENOENT;  // not a link, or missing: the end
        size_t folder = 0;
        if (link_text[0] != '/')
            for (size_t i = 0; into[i] != '\0'; ++i)
                if (into[i] == '/') folder = i + 1;
        if (folder + static_cast<size_t>(n) >= sizeof into) return false;
        memcpy(into + folder, link_text, static_cast<size_t>(n));
        into[folder + static_cast<size_t>(n)] = '\0';
    }
    return false;
}

}  // namespace

bool open_page(const char* name, Opened_page& page) {
    const int fd = open(name, O_RDONLY | O_NOCTTY);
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

bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got) {
    const ssize_t n = read(static_cast<int>(file), into, count);
    if (n < 0) return false;
    got = static_cast<uint32_t>(n);
    return true;
}

File_identity output_file_identity() {
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return identity_of(info);
}

File_identity identity_of_name(const char* name) {
    struct stat info;
    if (stat(name, &info) != 0) return {};
    return identity_of(info);
}

Result_found open_result(const char* name, Existing_result& existing) {
    // Not cut, as the name may lead to the page; not waiting, as a FIFO
    // nobody reads would never open.
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK;
    bool link = false;
    int fd = open(name, flags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) return Result_found::missing;
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link stays; its target gets the result, and a target
        // that is missing is made (whatever rights the umask leaves it).
        link = true;
        fd = open(name, flags);
        // Made under the name the chain ends in, and only if nothing is
        // there: a file that appears meanwhile is not this run's.
        if (fd < 0 && errno == ENOENT && end_of_links(name, made_name)) {
            fd = open(made_name, flags | O_CREAT | O_EXCL, 0666);
            existing.made = fd >= 0;
            if (fd < 0 && errno == EEXIST) fd = open(name, flags);
        }
    }
    if (fd < 0) return Result_found::refused;

    // Asked of the open file, so nothing can slip in between.
    struct stat info;
    if (fstat(fd, &info) != 0 || (!existing.made && (info.st_mode & 0222) == 0)) {
        close(fd);
        return Result_found::refused;
    }
    existing.handle = fd;
    existing.identity = identity_of(info);
    existing.ordinary = S_ISREG(info.st_mode);
    if (!existing.ordinary) {
        // A device or a FIFO that has a reader is written as any file is.
        if (fcntl(fd, F_SETFL, 0) != 0) {
            close(fd);
            return Result_found::refused;
        }
        return Result_found::in_place;
    }
    existing.mode = info.st_mode & 07777;
    existing.owner = info.st_uid;
    existing.group = info.st_gid;
    if (link || info.st_nlink > 1) return Result_found::in_place;
    return Result_found::replaceable;
}

uint32_t create_new_file(const char* name, File_handle& file) {
    // The rights of a new result: 0666 less the umask, as for any new file.
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    if (fd >= 0) {
        file = fd;
        return 0;
    }
    switch (errno) {
        case EEXIST: return NAME_TAKEN;
        case EACCES:
        case EPERM:
        case EROFS:
        case ENAMETOOLONG: return NOT_HERE;
        default: return io_error_from_errno(errno);
    }
}

bool create_result(const char* name, Existing_result& existing) {
    const size_t length = strlen(name);
    if (length >= sizeof made_name) return false;
    memcpy(made_name, name, length + 1);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    struct stat info;
    if (fd < 0) return false;
    if (fstat(fd, &info) != 0) {
        close(fd);
        unlink(name);
        return false;
    }
    existing.handle = fd;
    existing.identity = identity_of(info);
    existing.ordinary = true;
    existing.made = true;
    return true;
}

uint32_t keep_attributes(File_handle file, const Existing_result& existing) {
    const int fd = static_cast<int>(file);
    // Owner first: a change of owner clears the set-user-ID and set-group-ID
    // bits, which the rights then put back.
    // EINVAL: an owner this user namespace cannot name.
    if (fchown(fd, existing.owner, existing.group) != 0)
        return errno == EPERM || errno == EINVAL ? NOT_HERE : io_error_from_errno(errno);
    if (fchmod(fd, existing.mode) != 0) return errno == EPERM ? NOT_HERE : io_error_from_errno(errno);
    return 0;
}

uint32_t replace_result(const char* from, const char* to, Existing_result*) {
    if (rename(from, to) == 0) return 0;
    // Another file system, a result mounted on its own (as in containers), a
    // folder that keeps what it is given (append-only).
    return errno == EXDEV || errno == EBUSY || errno == EPERM ? NOT_HERE : io_error_from_errno(errno);
}

bool cut_file(File_handle file) {
    return ftruncate(static_cast<int>(file), 0) == 0 && lseek(static_cast<int>(file), 0, SEEK_SET) == 0;
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written) {
    const ssize_t n = write(static_cast<int>(file), bytes, count);
    if (n < 0) return io_error_from_errno(errno);
    written = static_cast<uint32_t>(n);
    return 0;
}

uint32_t flush_file(File_handle file) {
    return fdatasync(static_cast<int>(file)) == 0 ? 0 : io_error_from_errno(errno);
}

uint32_t close_written(File_handle file) {
    return close(static_cast<int>(file)) == 0 ? 0 : io_error_from_errno(errno);
}

void close_file(File_handle file) { close(static_cast<int>(file)); }

void remove_file(const char* name) {
    if (unlink(name) == 0) return;
    const int fd = open(name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) close(fd);
}

void remove_made(const char*, const Existing_result& existing) {
    // Under the name it was made, if that is still the file this run made.
    struct stat info;
    if (lstat(made_name, &info) == 0 && S_ISREG(info.st_mode) && same_file(identity_of(info), existing.identity))
        unlink(made_name);
}

void restore_rights(File_handle file, const Existing_result& existing) {
    // A write by anyone but root clears the set-user-ID and set-group-ID
    // bits; their owner may set them again.
    if (existing.mode & 06000) fchmod(static_cast<int>(file), existing.mode);
}

uint32_t lock_in_place(const Existing_result&) { return 0; }

bool read_old_content(const Existing_result&, uint8_t*, uint32_t, uint32_t&) { return false; }

uint32_t new_name_seed() {
    // Where the stack lies differs between runs at no cost.
    const char here = 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&here) >> 4);
}

}  // namespace velmaro
