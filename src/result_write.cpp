#include "result_write.h"

#include "result_decisions.h"
#include "same_bytes.h"

namespace velmaro {

namespace {

uint32_t result_size(const Result& result) { return result.S_OUT + 1; }

// Whether an error of step `kind` says another holds the file for now.
template <Write_step kind>
bool held_by_another(System_error code) {
    const Error_meaning meaning = meaning_of(kind, code);
    if constexpr (table_says(kind, Error_meaning::held_or_not_here))
        if (meaning == Error_meaning::held_or_not_here) return true;
    return meaning == Error_meaning::held;
}

// A step asked again while another holds the file, within the run's one
// wait (a result is never waited for twice): 0, or the last error. Asked
// once where this platform's table says no error of the step is a hold.
template <Write_step kind, typename Step>
System_error while_held(Wait& wait, Step step) {
    if constexpr (!table_says(kind, Error_meaning::held) && !table_says(kind, Error_meaning::held_or_not_here))
        return step();
    System_error code;
    do code = step();
    while (code != 0 && held_by_another<kind>(code) && wait.again());
    return code;
}

// Whether `name`, in `folder`, leads now to the file of `identity`.
bool leads_to(const Folder& folder, const char* name, const File_identity& identity) {
    return same_file(identity_of_name(folder, name), identity);
}

// Writes all of `bytes` from `at` on (STREAM: as a stream).
uint32_t write_all(File_handle file, const uint8_t* bytes, uint32_t left, uint64_t at) {
    while (left > 0) {
        uint32_t written = 0;
        const uint32_t io_error = write_bytes(file, bytes, left, at, written);
        if (io_error != 0) return io_error;
        if (written == 0) return DISK_FULL;  // no progress: nothing more fits
        bytes += written;
        left -= written;
        if (at != STREAM) at += written;
    }
    return 0;
}

// The result as this run opened it: the facts its open found, and what the
// run holds of it, closed when it goes out of scope, a file this run made
// removed unless kept, a link target's place let go. Nothing is closed or
// removed by hand in the flow.
class Opened_result {
public:
    // Opened at once: nothing is held before the open.
    Opened_result(const Folder& folder, Existing_result& facts, const char* name, Open_for purpose, Wait& wait)
        : folder_(folder), facts_(facts) {
        open_as(name, purpose, wait);
    }
    Opened_result(const Opened_result&) = delete;
    Opened_result& operator=(const Opened_result&) = delete;
    ~Opened_result() {
        const bool remove = facts_.made && !kept_;
        // Under this run's lock where the system lets a file go while open.
        if (remove && REMOVED_WHILE_OPEN) remove_made(folder_, facts_, hold_);
        close_handle();
        if (keeper_ != 0) close_file(keeper_);
        if (remove && !REMOVED_WHILE_OPEN) remove_made(folder_, facts_, hold_);
        close_place(hold_.place);
    }

    // Opens the result, asked again while another program holds it, within
    // the run's one wait.
    // A result reported held holds no place.
    void open_as(const char* name, Open_for purpose, Wait& wait) {
        do {
            facts_.clear();
            open_result(folder_, name, purpose, facts_, hold_);
            open_ = facts_.kind != Result_kind::none;
        } while (held_for_now(facts_) && wait.again());
    }
    // Opened again to be written in place (Windows), as the open is.
    System_error ready(const char* name, Wait& wait) {
        return while_held<Write_step::open>(wait, [&] { return ready_in_place(folder_, name, facts_, hold_); });
    }
    // Makes the missing result, to be written in place.
    bool make(const char* name) {
        open_ = create_result(folder_, name, facts_, hold_);
        return open_;
    }

    const Existing_result& facts() const { return facts_; }
    File_handle handle() const { return hold_.handle; }
    bool open() const { return open_; }
    // Where a replacement is made: a link target's own place, else the run's
    // folder.
    const Folder& place() const { return facts_.place_found ? hold_.place : folder_; }

    // The in-place writers' lock, asked for once at most: no run waits for
    // itself (Windows refuses a second request even to its holder).
    System_error lock_at_once() {
        const System_error code = try_lock(hold_.handle);
        locked_ = code == 0;
        return code;
    }
    System_error lock_within(Wait& wait) {
        if (locked_) return 0;
        const System_error code = while_held<Write_step::lock>(wait, [this] { return try_lock(hold_.handle); });
        locked_ = code == 0;
        return code;
    }
    bool locked() const { return locked_; }
    const Folder& folder() const { return folder_; }

    // Whether the name still leads to the file this run holds open.
    bool still_at_name(const char* name) const { return leads_to(folder_, name, facts_.identity); }

    // Closes the handle (Windows replaces no open file); what it made goes
    // all the same, unless kept.
    void close_handle() {
        if (open_) close_file(hold_.handle);
        open_ = false;
    }
    // Closes a written result: 0, or the I/O error of a late failure. A file
    // this run made keeps its lock through a second handle until it is
    // removed, so that no other run finds it meanwhile.
    uint32_t close_written_result() {
        if (facts_.made) keeper_ = lock_keeper(hold_.handle);
        open_ = false;
        return close_written(hold_.handle);
    }
    void keep() { kept_ = true; }

private:
    const Folder& folder_;
    Existing_result& facts_;
    Result_hold hold_;
    bool open_ = false;
    bool locked_ = false;
    bool kept_ = false;
    File_handle keeper_ = 0;
};

// How one attempt at writing ended: what the run reports, or that the name
// led elsewhere than to the file the attempt held, so that the run starts
// again from the open; or that the result is to be opened again and
// written in place.
struct Attempt {
    File_outcome outcome{};
    bool again = false;
    bool open_again = false;
};

const Attempt DONE{};
const Attempt AGAIN{{}, true, false};
const Attempt OPEN_AGAIN{{}, false, true};
Attempt failed(uint32_t io_error) { return {{File_step::failed, io_error}}; }
Attempt refused(File_step step) { return {{step, 0}}; }

// A result whose content, read into the space's old content, is already the
// new text is left as it is, only its times set to now, so that build tools
// see it made after the page. Where the times cannot be set it is written as
// any other.
bool left_as_it_is(const Opened_result& opened, const Write_space& space, uint32_t old_size, const Result& result) {
    return old_size == result_size(result) && same_bytes(space.old_content, result.A_OUT, old_size) &&
           touch_file(opened.handle());
}

// After a failed write in place: the old content again, flushed, or, where
// that is impossible, nothing. A file that cannot even be cut keeps what was
// written of the new result.
void put_back(File_handle written, const Write_space& space, bool have_old, uint32_t old_size) {
    if (cut_file(written) != 0) return;
    if (have_old && write_all(written, space.old_content, old_size, 0) == 0 && flush_file(written) == 0) return;
    cut_file(written);
}

// Writes through the result's own handle: an ordinary file under the lock
// that runs writing it share, at explicit offsets, and only while its name
// still leads to it. A failure writes the old content back through that
// handle.
Attempt write_in_place(Opened_result& target, const char* name, const Result& result, Write_space& space, Wait& wait) {
    const bool ordinary = target.facts().kind == Result_kind::ordinary;
    bool have_old = false;
    uint32_t old_size = 0;
    if (ordinary) {
        // Without locks, runs cannot take turns: written all the same.
        if (const System_error code = target.lock_within(wait);
            code != 0 && meaning_of(Write_step::lock, code) != Error_meaning::no_locks)
            return failed(io_error_from_system(code));
        // Never written through a handle whose file is no longer the result.
        if (!target.still_at_name(name)) return AGAIN;
        have_old = read_old_content(target.folder(), name, target.facts(), target.handle(), space.old_content,
                                    sizeof space.old_content, old_size);
        // Compared only under the lock, so that another run's text, about to
        // be put back by it, is never taken for the result.
        if (have_old && target.locked() && left_as_it_is(target, space, old_size, result)) {
            target.keep();
            // Looked at again once its times are set: the name may have come
            // to lead elsewhere meanwhile.
            return target.still_at_name(name) ? DONE : AGAIN;
        }
        if (const System_error code = cut_file(target.handle())) {
            // Only a file that may not be cut is refused, untouched. Any other
            // failure (a full disk on a file system that needs room even to
            // free some, a failing disk) may have cut it: the old content
            // goes back as after a failed write.
            if (meaning_of(Write_step::cut, code) == Error_meaning::may_not_cut) return refused(File_step::cannot_create);
            put_back(target.handle(), space, have_old, old_size);
            return failed(io_error_from_system(code));
        }
    }
    uint32_t io_error = write_all(target.handle(), result.A_OUT, result_size(result), ordinary ? 0 : STREAM);
    if (io_error == 0 && ordinary) {
        restore_after_write(target.handle(), target.facts().kept);
        // Flushed before the close, so that a late error shows here.
        io_error = flush_file(target.handle());
    }
    if (io_error != 0) {
        if (ordinary) put_back(target.handle(), space, have_old, old_size);
        return failed(io_error);
    }
    // Removed or replaced meanwhile: the text is nowhere the name leads.
    if (ordinary && !target.still_at_name(name)) {
        put_back(target.handle(), space, have_old, old_size);
        return AGAIN;
    }
    if ((io_error = target.close_written_result()) != 0) return failed(io_error);
    target.keep();
    return DONE;
}

// The tool's new file for a one-step replacement: removed when it goes out of
// scope, unless the flow keeps it (renamed, or all that is left of the
// result).
class New_file {
public:
    New_file(const Folder& place, char (&name)[NEW_NAME_SIZE]) : place_(place), name_(name) {}
    New_file(const New_file&) = delete;
    New_file& operator=(const New_file&) = delete;
    ~New_file() {
        if (open_) close_file(handle_);
        if (made_ && !kept_) remove_new_file(place_, name_);
    }

    // Makes it under the first free name of a few beside `beside`: 0,
    // NOT_HERE, or the I/O error number.
    uint32_t make(const char* beside, bool owner_only) {
        const uint32_t seed = new_name_seed();
        for (uint32_t attempt = 0; attempt < NEW_NAME_ATTEMPTS; ++attempt) {
            new_file_name(beside, seed, attempt, name_);
            const System_error code = create_new_file(place_, name_, owner_only, handle_);
            if (code == 0) {
                made_ = open_ = true;
                return 0;
            }
            if (meaning_of(Write_step::create, code) != Error_meaning::name_taken) return outcome_of(Write_step::create, code);
        }
        // Every name taken: other runs', or killed ones' files.
        return NOT_HERE;
    }
    File_handle handle() const { return handle_; }
    const char* name() const { return name_; }
    uint32_t close_written_file() {
        open_ = false;
        return close_written(handle_);
    }
    void keep() { kept_ = true; }

private:
    const Folder& place_;
    char (&name_)[NEW_NAME_SIZE];
    File_handle handle_ = 0;
    bool made_ = false;
    bool open_ = false;
    bool kept_ = false;
};

// What the new file's move into the result's place came to.
struct Replaced {
    System_error code = 0;
    // The old result is gone already and the new file is all there is of
    // it: it must stay, whatever the error.
    bool old_result_gone = false;
};

// Puts the new file `from` in the place of `to`, asked again while another
// program holds the result, within the run's one wait. Where the result
// turns out gone, the new file is moved into its place.
Replaced put_in_place(const Folder& place, const char* from, const char* to, bool replacing, Wait& wait) {
    const auto asked = [&](Replace_by how) {
        return while_held<Write_step::rename>(wait, [&] { return replace_result(place, from, to, how); });
    };
    const System_error code = asked(replacing ? Replace_by::replacing : Replace_by::moving);
    if constexpr (!table_says(Write_step::rename, Error_meaning::old_result_gone) &&
                  !table_says(Write_step::rename, Error_meaning::result_gone))
        return {code, false};
    if (code == 0) return {};
    switch (meaning_of(Write_step::rename, code)) {
        case Error_meaning::old_result_gone: return {asked(Replace_by::moving), true};
        case Error_meaning::result_gone: return {asked(Replace_by::moving), false};
        default: return {code, false};
    }
}

// The one-step replacement, up to the new file standing under the result's
// name: 0, NOT_HERE (to be written in place), or the I/O error number.
uint32_t replace_in_one_step(Opened_result& target, const char* result_name, bool replacing, const Result& result,
                             Write_space& space, Wait& wait) {
    // A link's target is replaced in its own folder, the links untouched.
    const bool linked_place = target.facts().place_found;
    const char* const name = linked_place ? target.facts().place_name() : result_name;
    New_file file(target.place(), space.new_name);
    // Owner-only until it carries what the old result keeps.
    if (const uint32_t io_error = file.make(name, replacing)) return io_error;
    // A link may be turned while the run works: what its name leads to after
    // the rename must be this very file.
    const File_identity made = linked_place ? identity_of_handle(file.handle()) : File_identity{};

    // Just made, and so at its start: written as it stands.
    uint32_t io_error = write_all(file.handle(), result.A_OUT, result_size(result), STREAM);
    // After the write, which clears the set-user-ID and set-group-ID bits of
    // a file written by anyone but root.
    if (io_error == 0 && replacing) {
        const Step_error given = give_kept(file.handle(), target.facts(), target.handle());
        io_error = outcome_of(given.step, given.code);
    }
    // Flushed before it takes the old result's place, so that a power loss
    // leaves the old result or the new one, whole, never an empty file.
    if (io_error == 0) io_error = flush_file(file.handle());
    const uint32_t closed = file.close_written_file();
    if (io_error == 0) io_error = closed;
    if (io_error != 0) return io_error;
    // Windows replaces no file that is open, not even by this process.
    if (replacing) target.close_handle();
    const Replaced replaced = put_in_place(target.place(), file.name(), name, replacing, wait);
    if (replaced.code == 0 || replaced.old_result_gone) file.keep();
    if (replaced.code == 0)
        return linked_place && !leads_to(target.folder(), result_name, made) ? NOT_AT_NAME : 0;
    // Where the old result is gone, the new file is all there is of it: never
    // written in place instead.
    return replaced.old_result_gone ? io_error_from_system(replaced.code) : outcome_of(Write_step::rename, replaced.code);
}

// The first attempt: the result opened and written as what it is found to be.
Attempt write_as_found(const Folder& folder, const char* name, const Result& result, const Write_guard& guard,
                       Write_space& space, Wait& wait) {
    Opened_result opened(folder, space.existing, name, Open_for::writing, wait);
    const Result_found found = how_to_write(opened.facts(), Open_for::writing);
    switch (found) {
        case Result_found::held: return failed(io_error_from_system(opened.facts().error));
        case Result_found::refused: return refused(File_step::cannot_create);
        case Result_found::missing: break;
        default:
            if (found == Result_found::in_place && opened.facts().kind == Result_kind::ordinary &&
                opened.ready(name, wait) != 0)
                return refused(File_step::cannot_create);
            // Only a result known not to be the page is cut.
            if (const File_step refusal = refusal_of(opened.facts().identity, guard); refusal != File_step::ok)
                return refused(refusal);
    }

    // Compared under the lock that runs writing the result in place take,
    // so that a text another run has written and is about to take back is
    // never taken for the result. Asked for once: not had at once, or no
    // locks here, the result is replaced, which needs no lock.
    // The name is looked at once its times are set: where it has come to
    // lead elsewhere during the compare, the run starts again.
    if (found == Result_found::replaceable && opened.facts().size == result_size(result) &&
        opened.lock_at_once() == 0) {
        uint32_t old_size = 0;
        if (read_old_content(folder, name, opened.facts(), opened.handle(), space.old_content, sizeof space.old_content,
                             old_size) &&
            left_as_it_is(opened, space, old_size, result))
            return opened.still_at_name(name) ? DONE : AGAIN;
    }
    // A link's missing target whose place was not found is made in place.
    const bool made_here = made_where_it_leads(found, opened.facts());
    if (found != Result_found::in_place && !made_here) {
        const bool replacing = found == Result_found::replaceable;
        const uint32_t io_error = replace_in_one_step(opened, name, replacing, result, space, wait);
        if (io_error == 0) return DONE;
        if (io_error == NOT_AT_NAME) return AGAIN;
        if (io_error != NOT_HERE) return failed(io_error);
        // Another volume, a result mounted on its own, a folder that lets
        // nothing go: opened again, to be written in place after all.
        if (replacing && !opened.open()) return OPEN_AGAIN;
    }
    // A missing result that cannot be made beside itself (a folder that keeps
    // what it is given, a name at the length limit) is made itself.
    // Another run may have made it meanwhile: then the run starts again and
    // finds it.
    if (found == Result_found::missing && !opened.make(name))
        return identity_of_name(folder, name).known() ? AGAIN : refused(File_step::cannot_create);
    return write_in_place(opened, name, result, space, wait);
}

// A result whose replacement its place refused, opened again through a
// handle of its own and written in place.
Attempt write_opened_again(const Folder& folder, const char* name, const Result& result, const Write_guard& guard,
                           Write_space& space, Wait& wait) {
    Opened_result opened(folder, space.existing, name, Open_for::in_place, wait);
    if (how_to_write(opened.facts(), Open_for::in_place) != Result_found::in_place) {
        if (!opened.open()) return failed(io_error_from_system(opened.facts().error));
        return failed(io_error_from_system(ACCESS_REFUSED));
    }
    if (const File_step refusal = refusal_of(opened.facts().identity, guard); refusal != File_step::ok)
        return refused(refusal);
    return write_in_place(opened, name, result, space, wait);
}

}  // namespace

Write_guard write_guard(bool page_loaded, const File_identity& page) {
    return {page_loaded, page, output_file_identity()};
}

bool output_is_page_or_result(const Folder& folder, const char* result_name, const Write_guard& guard) {
    if (!guard.output.known()) return false;
    return (guard.page_loaded && same_file(guard.output, guard.page)) || leads_to(folder, result_name, guard.output);
}

File_outcome write_result(const Folder& folder, const char* name, const Result& result, const Write_guard& guard,
                          Write_space& space) {
    // One wait for the whole run, whichever steps wait for a held result
    // (the open, the lock, the replacement, the open for writing in place)
    // and for a name that keeps leading elsewhere.
    Wait wait;
    for (;;) {
        Attempt attempt = write_as_found(folder, name, result, guard, space, wait);
        if (attempt.open_again) attempt = write_opened_again(folder, name, result, guard, space, wait);
        if (!attempt.again) return attempt.outcome;
        if (!wait.again()) return {File_step::failed, io_error_from_system(NAME_CHANGING)};
    }
}

}  // namespace velmaro
