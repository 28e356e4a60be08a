// The steps of writing a result that POSIX systems share: the open, a link
// chain's end and its place, the new file, its rights and owner, the rename,
// the lock, the writes and flushes, the made result. What each system gives
// them is in result_system_posix.h (Linux's in result_linux.cpp). The tool
// starts no other program, so its files need no close-on-exec (which musl
// would follow with a call of its own per open).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_attributes_posix.h"
#include "link_chain_posix.h"
#include "new_name.h"
#include "result_system_posix.h"

namespace velmaro {

namespace {

System_error last_error() { return static_cast<System_error>(errno); }

// Where a made result stands: a link's missing target in its held place, or
// under its name (a link chain's end) in the run's folder.
struct Made_at {
    int folder;
    const char* name;
};
Made_at made_at(const Folder& folder, const Existing_result& made, const Result_hold& hold) {
    if (made.place_found) return {hold.place.fd, made.place_name()};
    return {folder.fd, made.made_name};
}

// Holds the folder of the link chain's end, found.made_name, as the place of
// the replacement, and takes the end's last part as the name there: only
// where that name is still the ordinary file `opened` (for a missing target:
// still nothing), so that the rename lands on the very file the links led
// the kernel to. False where the place is not found so.
bool hold_place(const Folder& run_folder, Existing_result& found, Result_hold& hold, const struct stat* opened) {
    char* const last = found.made_name + folder_length(found.made_name);
    if (*last == '\0') return false;
    // The end's folder part alone, for a moment.
    const char kept = *last;
    *last = '\0';
    const int folder = hold_folder(run_folder, last == found.made_name ? "." : found.made_name);
    *last = kept;
    if (folder < 0) return false;
    struct stat there;
    const int looked = fstatat(folder, last, &there, AT_SYMLINK_NOFOLLOW);
    const bool same = opened ? looked == 0 && S_ISREG(there.st_mode) && same_file(identity_of(there), identity_of(*opened))
                             : looked != 0 && errno == ENOENT;
    if (!same) {
        close(folder);
        return false;
    }
    hold.place.fd = folder;
    found.place_found = true;
    found.place_name_at = static_cast<uint32_t>(last - found.made_name);
    return true;
}

void not_opened(Existing_result& found, int error) {
    found.kind = Result_kind::none;
    found.error = static_cast<System_error>(error);
}

}  // namespace

void open_result(const Folder& folder, const char* name, Open_for, Existing_result& found, Result_hold& hold) {
    // Not cut, as the name may lead to the page; not waiting, as a FIFO
    // nobody reads would never open.
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK;
    int fd = open_without_waiting(folder, name, flags | O_NOFOLLOW, found.held);
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link: the kernel follows it, so that its rules for links
        // hold, to the target.
        found.linked = true;
        fd = open_without_waiting(folder, name, flags, found.held);
        if (fd < 0 && errno == ENOENT) {
            // A missing target, where the chain's end is known: its place
            // held if found, else it is made through the chain.
            if (!end_of_links(folder.fd, name, found.made_name, sizeof found.made_name)) return not_opened(found, ENOENT);
            found.missing = true;
            if (hold_place(folder, found, hold, nullptr)) return not_opened(found, ENOENT);
            // Something there by now: the target after all.
            fd = open_without_waiting(folder, name, flags, found.held);
            if (fd < 0 && errno == ENOENT) return not_opened(found, ENOENT);
            found.missing = false;
        }
    } else if (fd < 0 && errno == ENOENT) {
        found.missing = true;
    }
    if (fd < 0) return not_opened(found, errno);

    // Asked of the open file, so nothing can slip in between.
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return not_opened(found, error);
    }
    hold.handle = fd;
    found.identity = identity_of(info);
    found.write_allowed = (info.st_mode & 0222) != 0;
    if (!S_ISREG(info.st_mode)) {
        // A device or a FIFO that has a reader is written as any file is.
        if (fcntl(fd, F_SETFL, 0) != 0) {
            const int error = errno;
            close(fd);
            return not_opened(found, error);
        }
        found.kind = Result_kind::device;
        return;
    }
    found.kind = Result_kind::ordinary;
    found.names = static_cast<uint32_t>(info.st_nlink);
    found.size = static_cast<uint64_t>(info.st_size);
    found.kept = {info.st_mode & 07777, info.st_uid, info.st_gid};
    // A link's target: its place, where it is found safely.
    if (found.linked && end_of_links(folder.fd, name, found.made_name, sizeof found.made_name))
        hold_place(folder, found, hold, &info);
}

bool read_old_content(const Folder& folder, const char* name, const Existing_result& found, File_handle handle,
                      uint8_t* into, uint32_t room, uint32_t& got) {
    const int fd = reopen_to_read(folder, name, handle, found.identity);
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

File_identity output_file_identity() {
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return identity_of(info);
}

File_identity identity_of_handle(File_handle file) {
    struct stat info;
    if (fstat(static_cast<int>(file), &info) != 0) return {};
    return identity_of(info);
}

File_identity identity_of_name(const Folder& folder, const char* name) {
    struct stat info;
    if (fstatat(folder.fd, name, &info, 0) != 0) return {};
    return identity_of(info);
}

// The handle that opened the result writes it in place as it is.
System_error ready_in_place(const Folder&, const char*, Existing_result&, Result_hold&) { return 0; }

// A new file is held by nobody: nothing to wait for.
bool create_result(const Folder& folder, const char* name, Existing_result& existing, Result_hold& hold) {
    // A link's missing target is made under the name the chain ends in, in
    // its place where that is held: only if nothing is there, as a file
    // that appears meanwhile is not this run's.
    if (!existing.linked) {
        const size_t length = strlen(name);
        if (length >= sizeof existing.made_name) return false;
        memcpy(existing.made_name, name, length + 1);
    }
    const Made_at made = made_at(folder, existing, hold);
    const int fd = openat(made.folder, made.name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        unlinkat(made.folder, made.name, 0);
        return false;
    }
    hold.handle = fd;
    existing.identity = identity_of(info);
    existing.kind = Result_kind::ordinary;
    existing.made = true;
    return true;
}

void close_place(Result_place& place) {
    if (place.fd != AT_FDCWD) close(place.fd);
    place = {};
}

System_error create_new_file(const Result_place& place, const char* name, bool owner_only, File_handle& file) {
    // A replacement is the user's alone until it is whole and carries the old
    // result's owner, attributes and rights: nobody else can open it meanwhile.
    // A new result gets 0666 less the umask, as any new file.
    const int fd = openat(place.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, owner_only ? 0600 : 0666);
    if (fd < 0) return last_error();
    file = fd;
    return 0;
}

Step_error give_kept(File_handle file, const Existing_result& replaced, File_handle replaced_handle) {
    const int fd = static_cast<int>(file);
    const Kept_facts& kept = replaced.kept;
    // Owner first: a change of owner clears the set-user-ID and set-group-ID
    // bits, which the rights then put back.
    if (fchown(fd, kept.owner, kept.group) != 0) return {Write_step::owner, last_error()};
    // Before the rights: a change of owner drops file capabilities
    // (security.capability), and the rights are the ACL's too.
    if (const Step_error failed = keep_extended_attributes(static_cast<int>(replaced_handle), fd); failed.code != 0)
        return failed;
    if (fchmod(fd, kept.mode) != 0) return {Write_step::rights, last_error()};
    return {};
}

System_error replace_result(const Result_place& place, const char* from, const char* to, Replace_by) {
    return renameat(place.fd, from, place.fd, to) == 0 ? 0 : last_error();
}

void remove_new_file(const Result_place& place, const char* name) {
    if (unlinkat(place.fd, name, 0) == 0) return;
    const int fd = openat(place.fd, name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) close(fd);
}

System_error try_lock(File_handle file) {
    // On the open file itself: held until every handle to it is closed.
    while (flock(static_cast<int>(file), LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return last_error();
    return 0;
}

File_handle lock_keeper(File_handle file) {
    const int kept = dup(static_cast<int>(file));
    return kept < 0 ? 0 : kept;
}

bool touch_file(File_handle file) { return futimens(static_cast<int>(file), nullptr) == 0; }

System_error cut_file(File_handle file) {
    // Every write to a file on disk names its offset: nothing to seek.
    while (ftruncate(static_cast<int>(file), 0) != 0)
        if (errno != EINTR) return last_error();
    return 0;
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint64_t at, uint32_t& written) {
    const int fd = static_cast<int>(file);
    const ssize_t n = at == STREAM ? write(fd, bytes, count) : pwrite(fd, bytes, count, static_cast<off_t>(at));
    if (n < 0) return io_error_from_errno(errno);
    written = static_cast<uint32_t>(n);
    return 0;
}

void restore_after_write(File_handle file, const Kept_facts& kept) {
    // A write by anyone but root clears the set-user-ID and set-group-ID
    // bits; their owner may set them again.
    if (kept.mode & 06000) fchmod(static_cast<int>(file), kept.mode);
}

uint32_t flush_file(File_handle file) {
    return fdatasync(static_cast<int>(file)) == 0 ? 0 : io_error_from_errno(errno);
}

uint32_t close_written(File_handle file) {
    return close(static_cast<int>(file)) == 0 ? 0 : io_error_from_errno(errno);
}

void close_file(File_handle file) { close(static_cast<int>(file)); }

void remove_made(const Folder& folder, const Existing_result& existing, const Result_hold& hold) {
    // Under the name it was made, if that is still the file this run made.
    const Made_at made = made_at(folder, existing, hold);
    struct stat info;
    if (fstatat(made.folder, made.name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        same_file(identity_of(info), existing.identity))
        unlinkat(made.folder, made.name, 0);
}

}  // namespace velmaro
