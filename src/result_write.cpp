#include "result_write.h"

#include "new_name.h"
#include "result_platform.h"
#include "same_bytes.h"

namespace velmaro {

namespace {

// Static, as they are larger than a Windows stack page.
Existing_result existing;
char new_name[NEW_NAME_SIZE];
// An ordinary result's content before it is written in place, or compared
// with the new text. It holds any result the tool writes.
uint8_t old_content[A_OUT_SIZE];

uint32_t result_size(const Result& result) { return result.S_OUT + 1; }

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

// A result opened for writing that is the page or standard output.
File_step refusal_of(const Existing_result& opened, const Write_guard& guard) {
    // Two files the system cannot tell apart count as the same.
    if (guard.page_loaded && same_file(opened.identity, guard.page)) return File_step::cannot_create;
    if (guard.output.known() && same_file(opened.identity, guard.output)) return File_step::output_taken;
    return File_step::ok;
}

// Closes a result that is not to be written, and removes it if this run made
// it.
File_outcome let_go(File_outcome outcome) {
    close_file(existing.handle);
    if (existing.made) remove_made(existing);
    return outcome;
}

// A result whose content, read into old_content, is already the new text is
// left as it is, only its times set to now, so that build tools see it made
// after the page. Where the times cannot be set it is written as any other.
bool left_as_it_is(uint32_t old_size, const Result& result) {
    return old_size == result_size(result) && same_bytes(old_content, result.A_OUT, old_size) &&
           touch_file(existing.handle);
}

// After a failed write in place: the old content again, flushed, or, where
// that is impossible, nothing. A file that cannot even be cut keeps what was
// written of the new result.
void put_back(bool have_old, uint32_t old_size) {
    if (cut_file(existing.handle) != 0) return;
    if (have_old && write_all(existing.handle, old_content, old_size) == 0 && flush_file(existing.handle) == 0) return;
    cut_file(existing.handle);
}

// Writes through the existing result's own handle, an ordinary file under a
// lock that runs writing it share. A failure writes the old content back
// through that handle, and removes a result this run made.
File_outcome write_in_place(const char* name, const Result& result, Wait& wait) {
    bool have_old = false;
    uint32_t old_size = 0;
    if (existing.ordinary) {
        // A lock this run holds already (taken for a compare) is not asked
        // for again: no run waits for itself.
        if (!existing.locked) {
            if (const uint32_t io_error = lock_in_place(existing, wait)) return let_go({File_step::failed, io_error});
            existing.locked = true;
        }
        have_old = read_old_content(name, existing, old_content, sizeof old_content, old_size);
        // Compared under the lock, so that another run's text, about to be
        // put back by it, is never taken for the result.
        if (have_old && left_as_it_is(old_size, result)) {
            close_file(existing.handle);
            return {};
        }
        if (const uint32_t io_error = cut_file(existing.handle)) {
            // Only a file that may not be cut is refused, untouched. Any other
            // failure (a full disk on a file system that needs room even to
            // free some, a failing disk) may have cut it: the old content
            // goes back as after a failed write.
            if (io_error == CUT_REFUSED) return let_go({File_step::cannot_create, 0});
            put_back(have_old, old_size);
            return let_go({File_step::failed, io_error});
        }
    }
    uint32_t io_error = write_all(existing.handle, result.A_OUT, result_size(result));
    if (io_error == 0 && existing.ordinary) io_error = finish_in_place(existing.handle, existing.kept);
    if (io_error != 0) {
        if (existing.ordinary) put_back(have_old, old_size);
        return let_go({File_step::failed, io_error});
    }
    if ((io_error = close_written(existing.handle)) != 0) {
        if (existing.made) remove_made(existing);
        return {File_step::failed, io_error};
    }
    return {};
}

// The one-step replacement, up to the new file standing under `name`.
struct One_step {
    uint32_t io_error = 0;       // 0, NOT_HERE: to be written in place, or the I/O error number
    bool result_closed = false;  // the old result's handle is closed
};

// Whatever happens, no new file is left behind, unless it is all there is of
// the result.
One_step replace_in_one_step(const char* name, bool replacing, const Result& result, Wait& wait) {
    // A link's target is replaced in its own folder, the links untouched.
    const Result_place& place = existing.place;
    if (existing.place_name) name = existing.place_name;
    const uint32_t seed = new_name_seed();
    File_handle file = 0;
    uint32_t io_error = 0;
    for (uint32_t attempt = 0; attempt < NEW_NAME_ATTEMPTS; ++attempt) {
        new_file_name(name, seed, attempt, new_name);
        // Owner-only until it carries what the old result keeps.
        io_error = create_new_file(place, new_name, replacing, file);
        if (io_error != NAME_TAKEN) break;
    }
    if (io_error == NAME_TAKEN) return {NOT_HERE};
    if (io_error != 0) return {io_error};

    io_error = write_all(file, result.A_OUT, result_size(result));
    // After the write, which clears the set-user-ID and set-group-ID bits of
    // a file written by anyone but root; flushed before it takes the old
    // result's place, so that a power loss leaves the old result or the new
    // one, whole, never an empty file.
    if (io_error == 0) io_error = finish_new_file(file, replacing ? &existing : nullptr);
    const uint32_t closed = close_written(file);
    if (io_error == 0) io_error = closed;
    if (io_error != 0) {
        remove_new_file(place, new_name);
        return {io_error};
    }
    // Windows replaces no file that is open, not even by this process.
    if (replacing) close_file(existing.handle);
    const Replace_outcome replaced = replace_result(place, new_name, name, replacing, wait);
    if (replaced.io_error != 0 && !replaced.new_file_stays) remove_new_file(place, new_name);
    return {replaced.io_error, replacing};
}

}  // namespace

Write_guard write_guard(bool page_loaded, const File_identity& page) {
    return {page_loaded, page, output_file_identity()};
}

bool output_is_page_or_result(const char* result_name, const Write_guard& guard) {
    if (!guard.output.known()) return false;
    return (guard.page_loaded && same_file(guard.output, guard.page)) ||
           same_file(guard.output, identity_of_name(result_name));
}

File_outcome write_result(const char* name, const Result& result, const Write_guard& guard) {
    // One wait for the whole run, whichever steps wait for a held result
    // (the open, the lock, the replacement, the open for writing in place):
    // a result is never waited for twice.
    Wait wait;
    existing.clear();
    // A link target's folder, held from the open on, is let go however the
    // write ends.
    struct Place_let_go {
        ~Place_let_go() { close_place(existing.place); }
    } place_let_go;
    const Result_found found = open_result(name, Open_for::writing, wait, existing);
    switch (found) {
        case Result_found::held: return {File_step::failed, existing.io_error};
        case Result_found::refused: return {File_step::cannot_create, 0};
        case Result_found::missing: break;
        default:
            // Only a result known not to be the page is cut.
            if (const File_step refusal = refusal_of(existing, guard); refusal != File_step::ok)
                return let_go({refusal, 0});
    }

    // Compared under the lock that runs writing the result in place take,
    // so that a text another run has written and is about to take back is
    // never taken for the result. Not had within the wait: written as any
    // other result is, the replacement needing no lock.
    if (found == Result_found::replaceable && existing.size == result_size(result) &&
        lock_in_place(existing, wait) == 0) {
        existing.locked = true;
        uint32_t old_size = 0;
        if (read_old_content(name, existing, old_content, sizeof old_content, old_size) &&
            left_as_it_is(old_size, result)) {
            close_file(existing.handle);
            return {};
        }
    }
    if (found == Result_found::in_place) return write_in_place(name, result, wait);

    const bool replacing = found == Result_found::replaceable;
    const One_step step = replace_in_one_step(name, replacing, result, wait);
    if (step.io_error == 0) return {};
    if (step.io_error != NOT_HERE) {
        if (replacing && !step.result_closed) close_file(existing.handle);
        return {File_step::failed, step.io_error};
    }
    if (!replacing) {
        // A missing result that cannot be made beside itself (a folder that
        // keeps what it is given, a name at the length limit) is made itself.
        if (!create_result(name, wait, existing)) return {File_step::cannot_create, 0};
    } else if (step.result_closed) {
        // Another volume, a result mounted on its own, a folder that lets
        // nothing go: opened again, to be written in place after all.
        close_place(existing.place);
        existing.clear();
        if (open_result(name, Open_for::in_place, wait, existing) != Result_found::in_place)
            return {File_step::failed, existing.io_error};
        if (const File_step refusal = refusal_of(existing, guard); refusal != File_step::ok)
            return let_go({refusal, 0});
    }
    return write_in_place(name, result, wait);
}

}  // namespace velmaro
