// The steps of writing a result that need Linux: the open that waits out a
// lease through /proc, a link target's folder held with O_PATH, and the old
// content read again through /proc. What POSIX systems share is in
// result_posix.cpp.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link_chain_posix.h"
#include "new_name.h"
#include "result_platform.h"

namespace velmaro {

namespace {

File_identity identity_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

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

// Opens the result without waiting. A file under a lease (a file server's
// oplock or delegation) refuses a non-blocking open until its holder has let
// go, which the kernel makes it do within lease-break-time. An ordinary file
// is then held by its name alone and opened again through that hold, waiting
// for the break: the open's own claim keeps the holder from taking a new
// lease meanwhile (asked again and again, a holder that takes it back at once
// would win every time), and a file already known to be ordinary cannot turn
// into a FIFO that never opens. Without /proc there is no such hold, and the
// open is only asked again, within `wait`: `held_too_long` says it ran out.
int open_without_waiting(const Folder& folder, const char* name, int flags, Wait& wait, bool& held_too_long) {
    for (;;) {
        int fd = openat(folder.fd, name, flags);
        if (fd >= 0 || errno != EWOULDBLOCK) return fd;
        // Leases are held on ordinary files only: anything else that keeps
        // saying so (a busy device, a user-space file system) is refused.
        const int held = openat(folder.fd, name, O_PATH | (flags & O_NOFOLLOW));
        if (held < 0) return held;
        struct stat info;
        if (fstat(held, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
            close(held);
            errno = EWOULDBLOCK;
            return -1;
        }
        if (S_ISREG(info.st_mode)) {
            char path[32];
            name_of_handle(held, path);
            fd = open(path, flags & ~(O_NONBLOCK | O_NOFOLLOW));
            const int error = errno;
            close(held);
            errno = error;
            if (fd >= 0 || error != ENOENT) return fd;
            // No /proc: asked again, as below.
        } else {
            close(held);  // a link put in its place: asked again
        }
        if (!wait.again()) {
            held_too_long = true;
            errno = EWOULDBLOCK;
            return -1;
        }
    }
}

// A second, read-only open of the very file `handle` writes: through /proc,
// wherever its name leads now; without /proc through the name, taken only
// when it still leads to that file (never waiting, as it may lead to a FIFO
// by now).
int open_for_reading(const Folder& folder, const char* name, File_handle handle, const File_identity& identity) {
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

// Holds the folder of the link chain's end, existing.made_name, as the place
// of the replacement, and takes the end's last part as the name there: only
// where that name is still the ordinary file `opened` (for a missing target:
// still nothing), so that the rename lands on the very file the links led
// the kernel to. False where the place is not found so.
bool hold_place(const Folder& run_folder, Existing_result& existing, const struct stat* opened) {
    char* const last = existing.made_name + folder_length(existing.made_name);
    if (*last == '\0') return false;
    int folder;
    if (last == existing.made_name) {
        folder = openat(run_folder.fd, ".", O_PATH | O_DIRECTORY);
    } else {
        const char kept = *last;
        *last = '\0';
        folder = openat(run_folder.fd, existing.made_name, O_PATH | O_DIRECTORY);
        *last = kept;
    }
    if (folder < 0) return false;
    struct stat there;
    const int looked = fstatat(folder, last, &there, AT_SYMLINK_NOFOLLOW);
    const bool same = opened ? looked == 0 && S_ISREG(there.st_mode) && same_file(identity_of(there), identity_of(*opened))
                             : looked != 0 && errno == ENOENT;
    if (!same) {
        close(folder);
        return false;
    }
    existing.place.fd = folder;
    existing.place_name = last;
    return true;
}

void not_opened(Existing_result& existing, int error) {
    existing.kind = Result_kind::none;
    existing.error = static_cast<System_error>(error);
}

}  // namespace

void open_result(const Folder& folder, const char* name, Open_for, Wait& wait, Existing_result& existing) {
    // Not cut, as the name may lead to the page; not waiting, as a FIFO
    // nobody reads would never open.
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK;
    bool held_too_long = false;
    int fd = open_without_waiting(folder, name, flags | O_NOFOLLOW, wait, held_too_long);
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link: the kernel follows it, so that its rules for links
        // hold, to the target.
        existing.linked = true;
        fd = open_without_waiting(folder, name, flags, wait, held_too_long);
        if (fd < 0 && errno == ENOENT) {
            // A missing target, where the chain's end is known: its place
            // held if found, else it is made through the chain.
            if (!end_of_links(folder.fd, name, existing.made_name, sizeof existing.made_name)) return not_opened(existing, ENOENT);
            existing.missing = true;
            if (hold_place(folder, existing, nullptr)) return not_opened(existing, ENOENT);
            // Something there by now: the target after all.
            fd = open_without_waiting(folder, name, flags, wait, held_too_long);
            if (fd < 0 && errno == ENOENT) return not_opened(existing, ENOENT);
            existing.missing = false;
        }
    } else if (fd < 0 && errno == ENOENT) {
        existing.missing = true;
    }
    if (fd < 0) {
        existing.held = held_too_long;
        return not_opened(existing, errno);
    }

    // Asked of the open file, so nothing can slip in between.
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return not_opened(existing, error);
    }
    existing.handle = fd;
    existing.identity = identity_of(info);
    existing.write_allowed = (info.st_mode & 0222) != 0;
    if (!S_ISREG(info.st_mode)) {
        // A device or a FIFO that has a reader is written as any file is.
        if (fcntl(fd, F_SETFL, 0) != 0) {
            const int error = errno;
            close(fd);
            return not_opened(existing, error);
        }
        existing.kind = Result_kind::device;
        return;
    }
    existing.kind = Result_kind::ordinary;
    existing.names = static_cast<uint32_t>(info.st_nlink);
    existing.size = static_cast<uint64_t>(info.st_size);
    existing.kept = {info.st_mode & 07777, info.st_uid, info.st_gid};
    // A link's target with one name: its place, where it is found safely.
    if (existing.linked && existing.names == 1 && end_of_links(folder.fd, name, existing.made_name, sizeof existing.made_name))
        hold_place(folder, existing, &info);
}

bool read_old_content(const Folder& folder, const char* name, const Existing_result& existing, uint8_t* into,
                      uint32_t room, uint32_t& got) {
    const int fd = open_for_reading(folder, name, existing.handle, existing.identity);
    if (fd < 0) return false;
    // Until a read delivers nothing: a short read is not the end. Once the
    // room is full, one byte more tells a file too large to be given back.
    uint32_t total = 0;
    bool whole = false;
    for (;;) {
        uint8_t beyond;
        const ssize_t n = total < room ? pread(fd, into + total, room - total, total) : pread(fd, &beyond, 1, total);
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        if (total == room) break;
        total += static_cast<uint32_t>(n);
    }
    close(fd);
    got = total;
    return whole;
}

}  // namespace velmaro
