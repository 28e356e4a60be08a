#include "result_write.h"

#include "new_name.h"
#include "result_decisions.h"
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

// The I/O error number of a step that failed; NOT_HERE where the error says
// the place takes no replacement.
inline constexpr uint32_t NOT_HERE = UINT32_MAX;

uint32_t outcome_of(Write_step step, System_error code) {
    if (code == 0) return 0;
    return meaning_of(step, code) == Error_meaning::write_in_place ? NOT_HERE : io_error_from_system(code);
}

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
File_outcome let_go(const Existing_result& result, File_outcome outcome) {
    close_file(result.handle);
    if (result.made) remove_made(result);
    return outcome;
}

// A result whose content, read into old_content, is already the new text is
// left as it is, only its times set to now, so that build tools see it made
// after the page. Where the times cannot be set it is written as any other.
bool left_as_it_is(const Existing_result& opened, uint32_t old_size, const Result& result) {
    return old_size == result_size(result) && same_bytes(old_content, result.A_OUT, old_size) &&
           touch_file(opened.handle);
}

// After a failed write in place: the old content again, flushed, or, where
// that is impossible, nothing. A file that cannot even be cut keeps what was
// written of the new result.
void put_back(const Existing_result& written, bool have_old, uint32_t old_size) {
    if (cut_file(written.handle) != 0) return;
    if (have_old && write_all(written.handle, old_content, old_size) == 0 && flush_file(written.handle) == 0) return;
    cut_file(written.handle);
}

// Writes through the existing result's own handle, an ordinary file under a
// lock that runs writing it share. A failure writes the old content back
// through that handle, and removes a result this run made.
File_outcome write_in_place(Existing_result& target, const char* name, const Result& result, Wait& wait) {
    const bool ordinary = target.kind == Result_kind::ordinary;
    bool have_old = false;
    uint32_t old_size = 0;
    if (ordinary) {
        // A lock this run holds already (taken for a compare) is not asked
        // for again: no run waits for itself.
        if (!target.locked) {
            if (const uint32_t io_error = lock_in_place(target, wait)) return let_go(target, {File_step::failed, io_error});
            target.locked = true;
        }
        have_old = read_old_content(name, target, old_content, sizeof old_content, old_size);
        // Compared under the lock, so that another run's text, about to be
        // put back by it, is never taken for the result.
        if (have_old && left_as_it_is(target, old_size, result)) {
            close_file(target.handle);
            return {};
        }
        if (const System_error code = cut_file(target.handle)) {
            // Only a file that may not be cut is refused, untouched. Any other
            // failure (a full disk on a file system that needs room even to
            // free some, a failing disk) may have cut it: the old content
            // goes back as after a failed write.
            if (meaning_of(Write_step::cut, code) == Error_meaning::may_not_cut)
                return let_go(target, {File_step::cannot_create, 0});
            put_back(target, have_old, old_size);
            return let_go(target, {File_step::failed, io_error_from_system(code)});
        }
    }
    uint32_t io_error = write_all(target.handle, result.A_OUT, result_size(result));
    if (io_error == 0 && ordinary) {
        restore_after_write(target.handle, target.kept);
        // Flushed before the close, so that a late error shows here.
        io_error = flush_file(target.handle);
    }
    if (io_error != 0) {
        if (ordinary) put_back(target, have_old, old_size);
        return let_go(target, {File_step::failed, io_error});
    }
    if ((io_error = close_written(target.handle)) != 0) {
        if (target.made) remove_made(target);
        return {File_step::failed, io_error};
    }
    return {};
}

// The tool's new file for a one-step replacement: removed when it goes out of
// scope, unless the flow keeps it (renamed, or all that is left of the
// result).
class New_file {
public:
    explicit New_file(const Result_place& place) : place_(place) {}
    New_file(const New_file&) = delete;
    New_file& operator=(const New_file&) = delete;
    ~New_file() {
        if (made_ && !kept_) remove_new_file(place_, new_name);
    }

    // Makes it under the first free name of a few beside `beside`: 0,
    // NOT_HERE, or the I/O error number.
    uint32_t make(const char* beside, bool owner_only) {
        const uint32_t seed = new_name_seed();
        for (uint32_t attempt = 0; attempt < NEW_NAME_ATTEMPTS; ++attempt) {
            new_file_name(beside, seed, attempt, new_name);
            const System_error code = create_new_file(place_, new_name, owner_only, handle_);
            if (code == 0) {
                made_ = true;
                return 0;
            }
            if (meaning_of(Write_step::create, code) != Error_meaning::name_taken) return outcome_of(Write_step::create, code);
        }
        // Every name taken: other runs', or killed ones' files.
        return NOT_HERE;
    }
    File_handle handle() const { return handle_; }
    const char* name() const { return new_name; }
    void keep() { kept_ = true; }

private:
    const Result_place& place_;
    File_handle handle_ = 0;
    bool made_ = false;
    bool kept_ = false;
};

// The one-step replacement, up to the new file standing under `name`.
struct One_step {
    uint32_t io_error = 0;       // 0, NOT_HERE: to be written in place, or the I/O error number
    bool result_closed = false;  // the old result's handle is closed
};

One_step replace_in_one_step(Existing_result& target, const char* name, bool replacing, const Result& result,
                             Wait& wait) {
    // A link's target is replaced in its own folder, the links untouched.
    if (target.place_name) name = target.place_name;
    New_file file(target.place);
    // Owner-only until it carries what the old result keeps.
    if (const uint32_t io_error = file.make(name, replacing)) return {io_error};

    uint32_t io_error = write_all(file.handle(), result.A_OUT, result_size(result));
    // After the write, which clears the set-user-ID and set-group-ID bits of
    // a file written by anyone but root.
    if (io_error == 0 && replacing) {
        const Step_error given = give_kept(file.handle(), target);
        io_error = outcome_of(given.step, given.code);
    }
    // Flushed before it takes the old result's place, so that a power loss
    // leaves the old result or the new one, whole, never an empty file.
    if (io_error == 0) io_error = flush_file(file.handle());
    const uint32_t closed = close_written(file.handle());
    if (io_error == 0) io_error = closed;
    if (io_error != 0) return {io_error};
    // Windows replaces no file that is open, not even by this process.
    if (replacing) close_file(target.handle);
    const Replaced replaced = replace_result(target.place, file.name(), name, replacing, wait);
    if (replaced.code == 0 || replaced.old_result_gone) file.keep();
    if (replaced.code == 0) return {0, replacing};
    // Where the old result is gone, the new file is all there is of it: never
    // written in place instead.
    const uint32_t failed = replaced.old_result_gone ? io_error_from_system(replaced.code)
                                                     : outcome_of(Write_step::rename, replaced.code);
    return {failed, replacing};
}

// Lets a link target's folder go, however the write ends.
struct Place_let_go {
    Existing_result& result;
    ~Place_let_go() { close_place(result.place); }
};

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
    const Place_let_go place_let_go{existing};
    open_result(name, Open_for::writing, wait, existing);
    Result_found found = how_to_write(existing, Open_for::writing);
    switch (found) {
        case Result_found::held: return {File_step::failed, io_error_from_system(existing.error)};
        case Result_found::refused:
            if (existing.kind == Result_kind::none) return {File_step::cannot_create, 0};
            return let_go(existing, {File_step::cannot_create, 0});
        case Result_found::missing: break;
        default:
            if (found == Result_found::in_place && existing.kind == Result_kind::ordinary &&
                ready_in_place(name, wait, existing) != 0)
                return {File_step::cannot_create, 0};
            // Only a result known not to be the page is cut.
            if (const File_step refusal = refusal_of(existing, guard); refusal != File_step::ok)
                return let_go(existing, {refusal, 0});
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
            left_as_it_is(existing, old_size, result)) {
            close_file(existing.handle);
            return {};
        }
    }
    // A link's missing target whose place was not found is made in place.
    const bool made_here = found == Result_found::missing && existing.linked && !existing.place_name;
    if (found != Result_found::in_place && !made_here) {
        const bool replacing = found == Result_found::replaceable;
        const One_step step = replace_in_one_step(existing, name, replacing, result, wait);
        if (step.io_error == 0) return {};
        if (step.io_error != NOT_HERE) {
            if (replacing && !step.result_closed) close_file(existing.handle);
            return {File_step::failed, step.io_error};
        }
        if (replacing && step.result_closed) {
            // Another volume, a result mounted on its own, a folder that lets
            // nothing go: opened again, to be written in place after all.
            close_place(existing.place);
            existing.clear();
            open_result(name, Open_for::in_place, wait, existing);
            if (how_to_write(existing, Open_for::in_place) != Result_found::in_place) {
                if (existing.kind == Result_kind::none) return {File_step::failed, io_error_from_system(existing.error)};
                close_file(existing.handle);
                return {File_step::failed, io_error_from_system(ACCESS_REFUSED)};
            }
            if (const File_step refusal = refusal_of(existing, guard); refusal != File_step::ok)
                return let_go(existing, {refusal, 0});
            return write_in_place(existing, name, result, wait);
        }
    }
    // A missing result that cannot be made beside itself (a folder that keeps
    // what it is given, a name at the length limit) is made itself.
    if (found == Result_found::missing && !create_result(name, wait, existing)) return {File_step::cannot_create, 0};
    return write_in_place(existing, name, result, wait);
}

}  // namespace velmaro
