// What Linux gives the shared POSIX steps of opening a result (declared in
// result_system_posix.h): the open that waits out a lease through /proc, a
// folder held with O_PATH, and the very file opened again through /proc.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "result_system_posix.h"

namespace velmaro {

namespace {

// The name under /proc through which a second open reaches the very file
// `fd` holds, wherever its name leads now.
void name_of_handle(int fd, char (&path)[32]) {
    memcpy(path, "/proc/self/fd/", 15);
    char digits[12];
    int count = 0;
    for (unsigned value = static_cast<unsigned>(fd); count == 0 || value > 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    size_t at = strlen(path);
    while (count > 0) path[at++] = digits[--count];
    path[at] = '\0';
}

}  // namespace

// A file under a lease refuses a non-blocking open until its holder has let
// go, which the kernel makes it do within lease-break-time. An ordinary file
// is then held by its name alone and opened again through that hold,
// waiting for the break: the open's own claim keeps the holder from taking a
// new lease meanwhile (asked again and again, a holder that takes it back at
// once would win every time), and a file already known to be ordinary cannot
// turn into a FIFO that never opens. Without /proc there is no such hold:
// reported held, to be asked again.
int open_without_waiting(const Folder& folder, const char* name, int flags, bool& held) {
    int fd = openat(folder.fd, name, flags);
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;
    // Leases are held on ordinary files only: anything else that says so (a
    // busy device, a user-space file system) is not held by another.
    const int by_name = openat(folder.fd, name, O_PATH | (flags & O_NOFOLLOW));
    if (by_name < 0) return by_name;
    struct stat info;
    if (fstat(by_name, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
        close(by_name);
        errno = EWOULDBLOCK;
        return -1;
    }
    if (S_ISREG(info.st_mode)) {
        char path[32];
        name_of_handle(by_name, path);
        fd = open(path, flags & ~(O_NONBLOCK | O_NOFOLLOW));
        const int error = errno;
        close(by_name);
        errno = error;
        if (fd >= 0 || error != ENOENT) return fd;
    } else {
        close(by_name);  // a link put in its place: asked again
    }
    held = true;
    errno = EWOULDBLOCK;
    return -1;
}

int hold_folder(const Folder& folder, const char* name) { return openat(folder.fd, name, O_PATH | O_DIRECTORY); }

// Through /proc, wherever its name leads now; without /proc through the
// name, taken only when it still leads to that file (never waiting, as it may
// lead to a FIFO by now).
int reopen_to_read(const Folder& folder, const char* name, File_handle handle, const File_identity& identity) {
    char path[32];
    name_of_handle(static_cast<int>(handle), path);
    const int fd = open(path, O_RDONLY | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int by_name = openat(folder.fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat info;
    if (by_name >= 0 && fstat(by_name, &info) == 0 && same_file(identity_of(info), identity)) return by_name;
    if (by_name >= 0) close(by_name);
    return -1;
}

}  // namespace velmaro
