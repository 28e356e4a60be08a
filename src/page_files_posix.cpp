// File services on POSIX systems. The tool starts no other program, so its
// files need no close-on-exec (which musl would follow with a call of its own
// per open).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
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
    // As far as the kernel follows links: 40, then one more look at the end.
    for (int hops = 0; hops <= 40; ++hops) {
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

// Short pauses between tries, each twice the last up to 128 ms, and how
// long they have come to. A wait ends after about two seconds: another run
// is done by then, and a program that keeps the file longer ends this run
// with the result untouched.
constexpr long WAIT_LIMIT_MS = 2000;

struct Pauses {
    long next = 1;
    long waited = 0;

    bool over() const { return waited >= WAIT_LIMIT_MS; }

    void take() {
        const timespec pause{next / 1000, next % 1000 * 1000000};
        nanosleep(&pause, nullptr);
        waited += next;
        if (next < 128) next *= 2;
    }
};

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
// into a FIFO that never opens. Without /proc there is no such hold, and
// the open is only asked again, for a bounded while: `held` says it ran out.
int open_without_waiting(const char* name, int flags, bool& held_too_long) {
    Pauses pauses;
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
        if (pauses.over()) {
            held_too_long = true;
            errno = EWOULDBLOCK;
            return -1;
        }
        pauses.take();
    }
}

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

// An attribute the user may not give the new file (or one it cannot take):
// the result is written in place, where it keeps them all.
uint32_t attribute_refused(int error) {
    switch (error) {
        case EPERM:
        case EACCES:
        case ENOTSUP:
        case EINVAL:  // an ACL naming an id this user namespace cannot
        case ERANGE:
        case E2BIG: return NOT_HERE;
        default: return io_error_from_errno(error);
    }
}

// Gives the new file `to` exactly the extended attributes of the old result
// `from`: each of the old one's that it lacks or holds with another value,
// and none of those it got at creation (an ACL from the folder's default).
uint32_t keep_extended_attributes(int from, int to) {
    const ssize_t old_size = flistxattr(from, old_names, sizeof old_names);
    if (old_size < 0) return errno == ENOTSUP ? 0 : NOT_HERE;  // a file system without them
    ssize_t new_size = flistxattr(to, new_names, sizeof new_names);
    if (new_size < 0) {
        if (errno != ENOTSUP || old_size > 0) return NOT_HERE;
        new_size = 0;
    }
    for (size_t at = 0; at < static_cast<size_t>(old_size); at += strlen(old_names + at) + 1) {
        const char* attribute = old_names + at;
        if (kernels_own(attribute)) continue;
        const ssize_t size = fgetxattr(from, attribute, old_value, sizeof old_value);
        if (size < 0) {
            if (errno == ENODATA) continue;  // gone meanwhile
            return NOT_HERE;
        }
        if (listed(new_names, static_cast<size_t>(new_size), attribute) &&
            fgetxattr(to, attribute, new_value, sizeof new_value) == size &&
            memcmp(old_value, new_value, static_cast<size_t>(size)) == 0)
            continue;  // a label the folder gave it already
        if (fsetxattr(to, attribute, old_value, static_cast<size_t>(size), 0) != 0) return attribute_refused(errno);
    }
    for (size_t at = 0; at < static_cast<size_t>(new_size); at += strlen(new_names + at) + 1) {
        const char* attribute = new_names + at;
        if (kernels_own(attribute) || listed(old_names, static_cast<size_t>(old_size), attribute)) continue;
        if (fremovexattr(to, attribute) != 0 && errno != ENODATA) return attribute_refused(errno);
    }
    return 0;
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
    bool held_too_long = false;
    int fd = open_without_waiting(name, flags | O_NOFOLLOW, held_too_long);
    if (fd < 0 && errno == ENOENT) return Result_found::missing;
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link stays; its target gets the result, and a target
        // that is missing is made (whatever rights the umask leaves it).
        link = true;
        fd = open_without_waiting(name, flags, held_too_long);
        // Made under the name the chain ends in, and only if nothing is
        // there: a file that appears meanwhile is not this run's.
        if (fd < 0 && errno == ENOENT && end_of_links(name, made_name)) {
            fd = open(made_name, flags | O_CREAT | O_EXCL, 0666);
            existing.made = fd >= 0;
            if (fd < 0 && errno == EEXIST) fd = open_without_waiting(name, flags, held_too_long);
        }
    }
    if (fd < 0 && held_too_long) {
        existing.io_error = EWOULDBLOCK;
        return Result_found::held;
    }
    if (fd < 0) return Result_found::refused;

    // Asked of the open file, so nothing can slip in between.
    struct stat info;
    if (fstat(fd, &info) != 0 || (!existing.made && (info.st_mode & 0222) == 0)) {
        close(fd);
        if (existing.made) unlink(made_name);
        existing.made = false;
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
    existing.size = static_cast<uint64_t>(info.st_size);
    existing.mode = info.st_mode & 07777;
    existing.owner = info.st_uid;
    existing.group = info.st_gid;
    if (link || info.st_nlink > 1) return Result_found::in_place;
    return Result_found::replaceable;
}

uint32_t create_new_file(const char* name, bool owner_only, File_handle& file) {
    // A replacement is the user's alone until it is whole and carries the old
    // result's owner, attributes and rights: nobody else can open it meanwhile,
    // and a run killed now leaves nothing another user may read. A new result
    // gets 0666 less the umask, as any new file.
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, owner_only ? 0600 : 0666);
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
    // Before the rights: a change of owner drops file capabilities
    // (security.capability), and the rights are the ACL's too.
    if (const uint32_t io_error = keep_extended_attributes(static_cast<int>(existing.handle), fd)) return io_error;
    if (fchmod(fd, existing.mode) != 0) return errno == EPERM ? NOT_HERE : io_error_from_errno(errno);
    return 0;
}

uint32_t replace_result(const char* from, const char* to, Existing_result*) {
    if (rename(from, to) == 0) return 0;
    // Another file system, a result mounted on its own (as in containers), a
    // folder that keeps what it is given (append-only).
    return errno == EXDEV || errno == EBUSY || errno == EPERM ? NOT_HERE : io_error_from_errno(errno);
}

uint32_t cut_file(File_handle file) {
    const int fd = static_cast<int>(file);
    return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 ? 0 : io_error_from_errno(errno);
}

bool touch_file(File_handle file) { return futimens(static_cast<int>(file), nullptr) == 0; }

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

uint32_t lock_in_place(const Existing_result& existing) {
    const int fd = static_cast<int>(existing.handle);
    Pauses pauses;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;  // held until the handle closes
        if (errno == EINTR) continue;
        // Anything but a lock held elsewhere (ENOLCK, EOPNOTSUPP: a file
        // system without locks): written without one.
        if (errno != EWOULDBLOCK) return 0;
        if (pauses.over()) return EWOULDBLOCK;
        pauses.take();
    }
}

namespace {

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

}  // namespace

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

uint32_t new_name_seed() {
    // The kernel hands every process 16 random bytes; the C library takes the
    // first 8 for its stack guard (glibc the next 8 for its pointer guard),
    // so bytes 8 to 15 are mixed and folded, and the name shows none of them.
    // No system call.
    uint64_t value = 0;
    if (const auto* random = reinterpret_cast<const uint8_t*>(getauxval(AT_RANDOM))) memcpy(&value, random + 8, 8);
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return static_cast<uint32_t>(value >> 32) ^ static_cast<uint32_t>(value);
}

}  // namespace velmaro
