// The steps of writing a result that POSIX systems share: the new file, its
// rights and owner, the rename, the lock, the writes and flushes, the made
// result. What needs Linux is in result_linux.cpp. The tool starts no other
// program, so its files need no close-on-exec (which musl would follow with
// a call of its own per open).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_attributes_posix.h"
#include "result_platform.h"

namespace velmaro {

namespace {

File_identity identity_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

System_error last_error() { return static_cast<System_error>(errno); }

// Where a made result stands: a link's missing target in its held place, or
// under its name (a link chain's end) in the run's folder.
struct Made_at {
    int folder;
    const char* name;
};
Made_at made_at(const Folder& folder, const Existing_result& existing) {
    if (existing.place_name) return {existing.place.fd, existing.place_name};
    return {folder.fd, existing.made_name};
}

}  // namespace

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
System_error ready_in_place(const Folder&, const char*, Wait&, Existing_result&) { return 0; }

// A new file is held by nobody: nothing to wait for.
bool create_result(const Folder& folder, const char* name, Wait&, Existing_result& existing) {
    // A link's missing target is made under the name the chain ends in, in
    // its place where that is held: only if nothing is there, as a file
    // that appears meanwhile is not this run's.
    if (!existing.linked) {
        const size_t length = strlen(name);
        if (length >= sizeof existing.made_name) return false;
        memcpy(existing.made_name, name, length + 1);
    }
    const Made_at made = made_at(folder, existing);
    const int fd = openat(made.folder, made.name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        unlinkat(made.folder, made.name, 0);
        return false;
    }
    existing.handle = fd;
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

Step_error give_kept(File_handle file, const Existing_result& replaced) {
    const int fd = static_cast<int>(file);
    const Kept_facts& kept = replaced.kept;
    // Owner first: a change of owner clears the set-user-ID and set-group-ID
    // bits, which the rights then put back.
    if (fchown(fd, kept.owner, kept.group) != 0) return {Write_step::owner, last_error()};
    // Before the rights: a change of owner drops file capabilities
    // (security.capability), and the rights are the ACL's too.
    if (const Step_error failed = keep_extended_attributes(static_cast<int>(replaced.handle), fd); failed.code != 0)
        return failed;
    if (fchmod(fd, kept.mode) != 0) return {Write_step::rights, last_error()};
    return {};
}

Replaced replace_result(const Result_place& place, const char* from, const char* to, bool, Wait&) {
    if (renameat(place.fd, from, place.fd, to) == 0) return {};
    return {last_error()};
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

void remove_made(const Folder& folder, const Existing_result& existing) {
    // Under the name it was made, if that is still the file this run made.
    const Made_at made = made_at(folder, existing);
    struct stat info;
    if (fstatat(made.folder, made.name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        same_file(identity_of(info), existing.identity))
        unlinkat(made.folder, made.name, 0);
}

}  // namespace velmaro
