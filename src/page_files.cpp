#include "page_files.h"

#include <string.h>

#include "same_bytes.h"

namespace velmaro {

namespace {

// The page last loaded, which no result may be, and standard output, which
// may be neither.
File_identity loaded_page;
bool page_loaded = false;
File_identity output_file;

// On Linux the page stays open until the result is known not to be it, so
// that its inode number cannot pass to another file meanwhile. On Windows an
// open page would refuse the result's open when the two are one file.
#ifdef _WIN32
constexpr bool PAGE_HELD_OPEN = false;
#else
constexpr bool PAGE_HELD_OPEN = true;
#endif
File_handle held_page = 0;
bool page_held = false;

void release_page() {
    if (!page_held) return;
    close_file(held_page);
    page_held = false;
}

// The new file of a one-step replacement; static, as it is larger than a
// Windows stack page.
char new_name[NEW_NAME_SIZE];

// Tries a few names: a clash means another run, or one that was killed, left
// its file here.
constexpr uint32_t NEW_NAME_ATTEMPTS = 64;

bool is_folder_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

uint32_t write_all(File_handle file, const uint8_t* bytes, uint32_t left) {
    while (left > 0) {
        uint32_t written = 0;
        const uint32_t io_error = write_bytes(file, bytes, left, written);
        if (io_error != 0) return io_error;
        if (written == 0) return DISK_FULL;  // no progress: nothing more fits
        bytes += written;
        left -= written;
    }
    return 0;
}

uint32_t write_all(File_handle file, const Result& result) { return write_all(file, result.A_OUT, result.S_OUT + 1); }

// An ordinary result's content before it is written in place; static, as it
// is larger than a Windows stack page. It holds any result the tool writes.
uint8_t old_content[A_OUT_SIZE];

// After a failed write in place: the old content again, flushed, or, where
// that is impossible, nothing.
// A file that cannot even be cut keeps what was written of the new result.
void put_back(File_handle file, bool have_old, uint32_t old_size) {
    if (cut_file(file) != 0) return;
    if (have_old && write_all(file, old_content, old_size) == 0 && flush_file(file) == 0) return;
    cut_file(file);
}

// A result whose content, read into old_content, is already the new text is
// left as it is, only its times set to now, so that build tools see it made
// after the page. Where the times cannot be set it is written as any other.
bool left_as_it_is(File_handle file, uint32_t old_size, const Result& result) {
    return old_size == result.S_OUT + 1 && same_bytes(old_content, result.A_OUT, old_size) && touch_file(file);
}

// Writes through the existing result's own handle, an ordinary file under a
// lock that runs writing it share. A failure writes the old content back
// through that handle, and removes a result this run made.
File_outcome write_in_place(const char* name, const Existing_result& existing, const Result& result) {
    File_outcome outcome;
    bool have_old = false;
    uint32_t old_size = 0;
    uint32_t io_error = 0;
    if (existing.ordinary) {
        io_error = lock_in_place(existing);
        if (io_error == 0) have_old = read_old_content(name, existing, old_content, sizeof old_content, old_size);
    }
    if (io_error != 0) {
        close_file(existing.handle);
        outcome = {File_step::failed, io_error};
    } else if (have_old && left_as_it_is(existing.handle, old_size, result)) {
        // Compared under the lock, so that another run's text, about to be
        // put back by it, is never taken for the result.
        close_file(existing.handle);
    } else if (existing.ordinary && (io_error = cut_file(existing.handle)) != 0) {
        close_file(existing.handle);
        // A file system that needs room even to free some (copy on write).
        outcome = io_error == DISK_FULL ? File_outcome{File_step::failed, DISK_FULL} : File_outcome{File_step::cannot_create, 0};
    } else {
        io_error = write_all(existing.handle, result);
        if (io_error == 0 && existing.ordinary) {
            restore_rights(existing.handle, existing);
            io_error = flush_file(existing.handle);
        }
        if (io_error != 0) {
            if (existing.ordinary) put_back(existing.handle, have_old, old_size);
            close_file(existing.handle);
        } else {
            io_error = close_written(existing.handle);
        }
        if (io_error != 0) outcome = {File_step::failed, io_error};
    }
    if (outcome.step != File_step::ok && existing.made) remove_made(name, existing);
    return outcome;
}

// The one-step replacement: 0 once the new result stands under `name`,
// NOT_HERE where it has to be written in place, or the I/O error number.
// Whatever happens, no new file is left behind.
uint32_t replace_in_one_step(const char* name, Existing_result* existing, const Result& result) {
    const uint32_t seed = new_name_seed();
    File_handle file = 0;
    uint32_t io_error = 0;
    for (uint32_t attempt = 0; attempt < NEW_NAME_ATTEMPTS; ++attempt) {
        new_file_name(name, seed, attempt, new_name);
        // Owner-only until it carries what the old result keeps.
        io_error = create_new_file(new_name, existing != nullptr, file);
        if (io_error != NAME_TAKEN) break;
    }
    if (io_error == NAME_TAKEN) return NOT_HERE;
    if (io_error != 0) return io_error;

    io_error = write_all(file, result);
    // After the write, which clears the set-user-ID and set-group-ID bits of
    // a file written by anyone but root.
    if (io_error == 0 && existing) io_error = keep_attributes(file, *existing);
    // On the disk before it takes the old result's place: a power loss then
    // leaves the old result or the new one, whole, never an empty file.
    if (io_error == 0) io_error = flush_file(file);
    const uint32_t closed = close_written(file);
    if (io_error == 0) io_error = closed;
    if (io_error == 0) io_error = replace_result(new_name, name, existing);
    if (io_error != 0) remove_file(new_name);
    return io_error;
}

}  // namespace

File_outcome load_page(const char* name, Page& page) {
    release_page();
    Opened_page file;
    if (!open_page(name, file)) return {File_step::cannot_open, 0};
    loaded_page = file.identity;
    page_loaded = true;

    // Read until a read delivers nothing: files in /proc, on FUSE or on a
    // network deliver less than asked long before their end. Asking for one
    // byte more than a page may hold tells a long page. A file on disk ends
    // where its size says, so it takes one request.
    uint32_t total = 0;
    while (total < A_IN_SIZE) {
        uint32_t got = 0;
        if (!read_bytes(file.handle, page.A_IN + total, A_IN_SIZE - total, got)) {
            close_file(file.handle);
            return {File_step::failed, READ_FAILED};
        }
        if (got == 0) break;
        total += got;
        if (total == file.size) break;
    }
    if (PAGE_HELD_OPEN && total > 0 && total <= PAGE_LIMIT) {
        held_page = file.handle;
        page_held = true;
    } else {
        close_file(file.handle);
    }

    if (total == 0) return {File_step::empty, 0};
    if (total > PAGE_LIMIT) return {File_step::too_long, 0};
    page.S_IN = total - 1;
    page.A_IN[total] = 0;
    return {};
}

bool output_is_page_or_result(const char* result_name) {
    output_file = output_file_identity();
    if (!output_file.known()) return false;
    return (page_loaded && same_file(output_file, loaded_page)) || same_file(output_file, identity_of_name(result_name));
}

File_outcome write_result(const char* name, const Result& result) {
    Existing_result existing;
    const Result_found found = open_result(name, existing);
    if (found == Result_found::held) {
        release_page();
        return {File_step::failed, existing.io_error};
    }
    // Only a result known not to be the page is cut (two files the system
    // cannot tell apart count as the same).
    File_step refusal = File_step::ok;
    if (found == Result_found::refused) {
        refusal = File_step::cannot_create;
    } else if (found != Result_found::missing) {
        if (page_loaded && same_file(existing.identity, loaded_page)) refusal = File_step::cannot_create;
        else if (output_file.known() && same_file(existing.identity, output_file)) refusal = File_step::output_taken;
    }
    release_page();
    if (refusal != File_step::ok) {
        if (found != Result_found::refused) close_file(existing.handle);
        if (existing.made) remove_made(name, existing);
        return {refusal, 0};
    }

    if (found == Result_found::replaceable && existing.size == result.S_OUT + 1) {
        uint32_t old_size = 0;
        if (read_old_content(name, existing, old_content, sizeof old_content, old_size) &&
            left_as_it_is(existing.handle, old_size, result)) {
            close_file(existing.handle);
            return {};
        }
    }
    if (found != Result_found::in_place) {
        const bool replacing = found == Result_found::replaceable;
        const uint32_t io_error = replace_in_one_step(name, replacing ? &existing : nullptr, result);
        if (io_error == 0) {
            if (replacing) close_file(existing.handle);
            return {};
        }
        if (io_error != NOT_HERE) {
            if (replacing) close_file(existing.handle);
            return {File_step::failed, io_error};
        }
        // A missing result that cannot be made beside itself (a folder that
        // keeps what it is given, a name at the length limit) is made itself.
        if (!replacing && !create_result(name, existing)) return {File_step::cannot_create, 0};
    }
    return write_in_place(name, existing, result);
}

void new_file_name(const char* result_name, uint32_t seed, uint32_t attempt, char (&into)[NEW_NAME_SIZE]) {
    static constexpr char LEAD[] = ".velmaro.";
    static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz012345";
    uint32_t folder = 0;
    for (uint32_t i = 0; result_name[i] != '\0' && i < RESULT_NAME_SIZE - 1; ++i)
        if (is_folder_separator(result_name[i])) folder = i + 1;
    memcpy(into, result_name, folder);
    memcpy(into + folder, LEAD, sizeof LEAD - 1);
    char* tail = into + folder + sizeof LEAD - 1;
    // Each attempt steps through the 2^30 names by an odd number.
    uint32_t value = seed + attempt * 0x9E3779B1u;
    for (int i = 0; i < 6; ++i, value >>= 5) tail[i] = DIGITS[value & 31];
    tail[6] = '\0';
}

uint32_t io_error_from_windows(uint32_t code) {
    if (code < 19) return code;
    if (code <= 31) return code + 131;
    switch (code) {
        case 32:   // sharing violation
        case 145:  // directory not empty
        case 183:  // already exists
            return 5;
        case 112:   // disk full
        case 1295:  // disk quota exceeded: to a user, a full disk
            return DISK_FULL;
        default:
            return code & 0xFFFF;
    }
}

}  // namespace velmaro
