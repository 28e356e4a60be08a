// The steps of writing a result on POSIX systems. The tool starts no other
// program, so its files need no close-on-exec (which musl would follow with a
// call of its own per open).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_attributes_posix.h"
#include "io_error_posix.h"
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
int open_without_waiting(const char* name, int flags, Wait& wait, bool& held_too_long) {
    for (;;) {
        int fd = open(name, flags);
        if (fd >= 0 || errno != EWOULDBLOCK) return fd;
        // Leases are held on ordinary files only: anything else that keeps
        // saying so (a busy device, a user-space file system) is refused.
        const int held = open(name, O_PATH | (flags & O_NOFOLLOW));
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
int open_for_reading(const char* name, File_handle handle, const File_identity& identity) {
    char path[32];
    name_of_handle(static_cast<int>(handle), path);
    const int fd = open(path, O_RDONLY | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int by_name = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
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
bool hold_place(Existing_result& existing, const struct stat* opened) {
    char* const last = existing.made_name + folder_length(existing.made_name);
    if (*last == '\0') return false;
    int folder;
    if (last == existing.made_name) {
        folder = open(".", O_PATH | O_DIRECTORY);
    } else {
        const char kept = *last;
        *last = '\0';
        folder = open(existing.made_name, O_PATH | O_DIRECTORY);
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
    existing.place.folder = folder;
    existing.place_name = last;
    return true;
}

}  // namespace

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

Result_found open_result(const char* name, Open_for purpose, Wait& wait, Existing_result& existing) {
    // Not cut, as the name may lead to the page; not waiting, as a FIFO
    // nobody reads would never open.
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK;
    bool link = false;
    bool held_too_long = false;
    int fd = open_without_waiting(name, flags | O_NOFOLLOW, wait, held_too_long);
    if (fd < 0 && errno == ENOENT) {
        existing.io_error = ENOENT;
        return Result_found::missing;
    }
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link stays; its target gets the result. The kernel
        // follows the links, so that its rules for them hold.
        link = true;
        fd = open_without_waiting(name, flags, wait, held_too_long);
        if (fd < 0 && errno == ENOENT && end_of_links(name, existing.made_name, sizeof existing.made_name)) {
            // A missing target is made in its folder as a missing result is.
            if (purpose == Open_for::writing && hold_place(existing, nullptr)) {
                existing.io_error = ENOENT;
                return Result_found::missing;
            }
            // Else made in place (whatever rights the umask leaves it), under
            // the name the chain ends in, and only if nothing is there: a
            // file that appears meanwhile is not this run's.
            fd = open(existing.made_name, flags | O_CREAT | O_EXCL, 0666);
            existing.made = fd >= 0;
            if (fd < 0 && errno == EEXIST) fd = open_without_waiting(name, flags, wait, held_too_long);
        }
    }
    if (fd < 0) {
        existing.io_error = io_error_from_errno(errno);
        return held_too_long ? Result_found::held : Result_found::refused;
    }

    // Asked of the open file, so nothing can slip in between.
    struct stat info;
    if (fstat(fd, &info) != 0 || (!existing.made && (info.st_mode & 0222) == 0)) {
        existing.io_error = EACCES;
        close(fd);
        if (existing.made) unlink(existing.made_name);
        existing.made = false;
        return Result_found::refused;
    }
    existing.handle = fd;
    existing.identity = identity_of(info);
    existing.ordinary = S_ISREG(info.st_mode);
    if (!existing.ordinary) {
        // A device or a FIFO that has a reader is written as any file is.
        if (fcntl(fd, F_SETFL, 0) != 0) {
            existing.io_error = io_error_from_errno(errno);
            close(fd);
            return Result_found::refused;
        }
        return Result_found::in_place;
    }
    existing.size = static_cast<uint64_t>(info.st_size);
    existing.kept = {info.st_mode & 07777, info.st_uid, info.st_gid};
    if (info.st_nlink > 1 || purpose == Open_for::in_place) return Result_found::in_place;
    // A link's target is replaced where its folder is found safely.
    if (link && !(end_of_links(name, existing.made_name, sizeof existing.made_name) && hold_place(existing, &info)))
        return Result_found::in_place;
    return Result_found::replaceable;
}

// A new file is held by nobody: nothing to wait for.
bool create_result(const char* name, Wait&, Existing_result& existing) {
    // A link's missing target is made under the name the chain ends in, in
    // the folder held for it.
    if (!existing.place_name) {
        const size_t length = strlen(name);
        if (length >= sizeof existing.made_name) return false;
        memcpy(existing.made_name, name, length + 1);
    }
    const char* const made = existing.place_name ? existing.place_name : existing.made_name;
    const int fd = openat(existing.place.folder, made, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        unlinkat(existing.place.folder, made, 0);
        return false;
    }
    existing.handle = fd;
    existing.identity = identity_of(info);
    existing.ordinary = true;
    existing.made = true;
    return true;
}

void close_place(Result_place& place) {
    if (place.folder != AT_FDCWD) close(place.folder);
    place = {};
}

uint32_t create_new_file(const Result_place& place, const char* name, bool owner_only, File_handle& file) {
    // A replacement is the user's alone until it is whole and carries the old
    // result's owner, attributes and rights: nobody else can open it meanwhile.
    // A new result gets 0666 less the umask, as any new file.
    const int fd = openat(place.folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, owner_only ? 0600 : 0666);
    if (fd >= 0) {
        file = fd;
        return 0;
    }
    switch (errno) {
        case EEXIST: return NAME_TAKEN;
        case EACCES:
        case EPERM:
        case EROFS:
        case ENAMETOOLONG:
        case ENOENT:  // a folder gone meanwhile, or one that makes no file (/proc)
            return NOT_HERE;
        default: return io_error_from_errno(errno);
    }
}

uint32_t finish_new_file(File_handle file, const Existing_result* replaced) {
    const int fd = static_cast<int>(file);
    if (replaced) {
        const Kept_facts& kept = replaced->kept;
        // Owner first: a change of owner clears the set-user-ID and
        // set-group-ID bits, which the rights then put back.
        // EINVAL: an owner this user namespace cannot name.
        if (fchown(fd, kept.owner, kept.group) != 0)
            return errno == EPERM || errno == EINVAL ? NOT_HERE : io_error_from_errno(errno);
        // Before the rights: a change of owner drops file capabilities
        // (security.capability), and the rights are the ACL's too.
        if (const uint32_t io_error = keep_extended_attributes(static_cast<int>(replaced->handle), fd)) return io_error;
        if (fchmod(fd, kept.mode) != 0) return errno == EPERM ? NOT_HERE : io_error_from_errno(errno);
    }
    return flush_file(file);
}

Replace_outcome replace_result(const Result_place& place, const char* from, const char* to, bool, Wait&) {
    if (renameat(place.folder, from, place.folder, to) == 0) return {};
    // Another file system, a result mounted on its own (as in containers), a
    // folder that keeps what it is given (append-only).
    return {errno == EXDEV || errno == EBUSY || errno == EPERM ? NOT_HERE : io_error_from_errno(errno)};
}

void remove_new_file(const Result_place& place, const char* name) {
    if (unlinkat(place.folder, name, 0) == 0) return;
    const int fd = openat(place.folder, name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) close(fd);
}

uint32_t lock_in_place(const Existing_result& existing, Wait& wait) {
    const int fd = static_cast<int>(existing.handle);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;  // held until the handle closes
        if (errno == EINTR) continue;
        // Anything but a lock held elsewhere (ENOLCK, EOPNOTSUPP: a file
        // system without locks): written without one.
        if (errno != EWOULDBLOCK) return 0;
        if (!wait.again()) return EWOULDBLOCK;
    }
}

bool read_old_content(const char* name, const Existing_result& existing, uint8_t* into, uint32_t room, uint32_t& got) {
    const int fd = open_for_reading(name, existing.handle, existing.identity);
    if (fd < 0) return false;
    // Until a read delivers nothing: a short read is not the end. Once the
    // room is full, one byte more tells a file too large to be given back.
    uint32_t total = 0;
    bool whole = false;
    for (;;) {
        uint8_t beyond;
        const ssize_t n = total < room ? read(fd, into + total, room - total) : read(fd, &beyond, 1);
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

bool touch_file(File_handle file) { return futimens(static_cast<int>(file), nullptr) == 0; }

uint32_t cut_file(File_handle file) {
    const int fd = static_cast<int>(file);
    while (ftruncate(fd, 0) != 0) {
        if (errno == EINTR) continue;
        // An append-only attribute set since the open, a sealed file.
        return errno == EPERM ? CUT_REFUSED : io_error_from_errno(errno);
    }
    return lseek(fd, 0, SEEK_SET) == 0 ? 0 : io_error_from_errno(errno);
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written) {
    const ssize_t n = write(static_cast<int>(file), bytes, count);
    if (n < 0) return io_error_from_errno(errno);
    written = static_cast<uint32_t>(n);
    return 0;
}

uint32_t finish_in_place(File_handle file, const Kept_facts& kept) {
    // A write by anyone but root clears the set-user-ID and set-group-ID
    // bits; their owner may set them again.
    if (kept.mode & 06000) fchmod(static_cast<int>(file), kept.mode);
    return flush_file(file);
}

uint32_t flush_file(File_handle file) {
    return fdatasync(static_cast<int>(file)) == 0 ? 0 : io_error_from_errno(errno);
}

uint32_t close_written(File_handle file) {
    return close(static_cast<int>(file)) == 0 ? 0 : io_error_from_errno(errno);
}

void close_file(File_handle file) { close(static_cast<int>(file)); }

void remove_made(const Existing_result& existing) {
    // Under the name it was made, if that is still the file this run made.
    const char* const made = existing.place_name ? existing.place_name : existing.made_name;
    struct stat info;
    if (fstatat(existing.place.folder, made, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        same_file(identity_of(info), existing.identity))
        unlinkat(existing.place.folder, made, 0);
}

}  // namespace velmaro
