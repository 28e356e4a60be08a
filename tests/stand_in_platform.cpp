/*
 * Plays the platform for the result-writing flow in memory: the velmaro functions answer from one
 * shared Platform object and append what was asked to its list of steps. A test calls set_up
 * first, which resets that object and loads a script; counters then decide whether a step gives
 * its first or its later answer. Opening, renaming, cutting and writing change strings and flags
 * in the object, so later steps see what earlier ones did. Handles and folders are made-up numbers
 * that are only compared.
 */
#include "stand_in_platform.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>

#include "new_name.h"
#include "platform_codes.h"
#include "result_decisions.h"

namespace stand_in {

Platform platform;

Found ordinary() { return {}; }

// With kind none, open_result returns before it sets a handle or marks the result as existing.
Found missing() {
    Found found;
    found.kind = velmaro::Result_kind::none;
    found.missing = true;
    found.error = codes::not_found;
    return found;
}

Found two_names() {
    Found found;
    found.names = 2;
    return found;
}

Found device() {
    Found found;
    found.kind = velmaro::Result_kind::device;
    found.names = 0;
    return found;
}

Found refused(velmaro::System_error error) {
    Found found;
    found.kind = velmaro::Result_kind::none;
    found.error = error;
    return found;
}

Found held() {
    Found found = refused(codes::held_open);
    found.held = true;
    return found;
}

// With place true, open_result also hands out LINK_PLACE, and the steps given that place skip the
// check for the run's folder.
Found linked(bool place) {
    Found found;
    found.linked = true;
    found.place = place;
    return found;
}

#if defined(_WIN32)
velmaro::Folder run_folder() {
    // The number is widened to pointer size before it becomes a handle; it is only compared, so it
    // need not point at anything.
    return {reinterpret_cast<void*>(static_cast<intptr_t>(RUN_FOLDER)), L"\\\\?\\C:\\run"};
}
#else
velmaro::Folder run_folder() { return {RUN_FOLDER}; }
#endif

void set_up(const Script& script, const std::string& old) {
    // Resets the counters, flags and steps together; a counter left over from an earlier run would
    // make a first call get the answer meant for a later one.
    platform = {};
    platform.script = script;
    // An empty old is an existing file of no bytes; only "-" means that there is none.
    platform.result_exists = old != "-";
    platform.result = old == "-" ? "" : old;
}

}  // namespace stand_in

namespace {

using stand_in::platform;
using velmaro::File_handle;

// The three must differ, since file_name, identity_of_handle and write_bytes tell the files apart
// by these values alone.
constexpr File_handle RESULT = 10, NEW_FILE = 20, KEEPER = 30;

const char* file_name(File_handle file) {
    if (file == KEEPER) return "keeper";
    return file == NEW_FILE ? "new" : "result";
}

// A link's target's own place, held by the open (the real Windows platform
// writes through a link in place; the flow is the same).
constexpr int LINK_PLACE = 88;

#if defined(_WIN32)
void* folder_handle(int folder) { return reinterpret_cast<void*>(static_cast<intptr_t>(folder)); }

// A step given another folder than the run's says so among the steps.
void in_run_folder(const velmaro::Folder& folder) {
    // Recorded instead of asserted, so the mismatch stands in the list just before the step that
    // was given the folder.
    if (folder.handle != folder_handle(stand_in::RUN_FOLDER)) platform.steps.push_back("wrong folder");
}
void hold_link_place(velmaro::Result_place& place) { place.handle = folder_handle(LINK_PLACE); }
bool is_link_place(const velmaro::Result_place& place) { return place.handle == folder_handle(LINK_PLACE); }
#else
// A step given another folder than the run's says so among the steps.
void in_run_folder(const velmaro::Folder& folder) {
    if (folder.fd != stand_in::RUN_FOLDER) platform.steps.push_back("wrong folder");
}
void hold_link_place(velmaro::Result_place& place) { place.fd = LINK_PLACE; }
bool is_link_place(const velmaro::Result_place& place) { return place.fd == LINK_PLACE; }
#endif

// Bytes put at `at` in `file`, which grows as a file does; STREAM: at the
// handle's `position`, which moves past them.
void put_at(std::string& file, const uint8_t* bytes, uint32_t count, uint64_t at, uint64_t& position) {
    // Only a STREAM write moves the position; one with an offset of its own leaves it where it
    // was.
    if (at == velmaro::STREAM) {
        at = position;
        position += count;
    }
    // A gap before `at` is filled with zeros. If the position is 10 when the file is cut to
    // nothing, a STREAM write of 3 bytes leaves 13 bytes, the first ten of them zero.
    if (file.size() < at + count) file.resize(at + count, '\0');
    // Overwrites without inserting: 2 bytes put at 1 in "abcdef" leave it 6 long, with its tail
    // unchanged.
    file.replace(at, count, reinterpret_cast<const char*>(bytes), count);
}

}  // namespace

// --- the platform's steps ---
namespace velmaro {

// Two pauses, which take no time: a step asked while held, or a run started
// again, is asked three times in all.
const Wait_policy WAIT_POLICY{1, 1, 2};
void pause_ms(uint32_t) {}
uint64_t new_name_entropy() { return 42; }
uint32_t folder_length(const char*) { return 0; }

File_identity output_file_identity() { return {9, 9}; }
// The new file's identity, which the result's name leads to once it is
// renamed into its place.
constexpr File_identity NEW_IDENTITY{6, 6};

File_identity identity_of_handle(File_handle file) { return file == NEW_FILE ? NEW_IDENTITY : platform.script.found.identity; }

File_identity identity_of_name(const Folder& folder, const char*) {
    in_run_folder(folder);
    platform.steps.push_back("look at name");
    const std::vector<int>& elsewhere = platform.script.name_elsewhere;
    // The look is counted before anything else is decided, so looks at a missing result count too.
    // With name_elsewhere {2} and the default identity, the first look gives {7, 7}, the second
    // {5, 5} and the third {7, 7} again.
    if (std::find(elsewhere.begin(), elsewhere.end(), ++platform.looks) != elsewhere.end()) return {5, 5};
    if (!platform.result_exists) return {};
    return platform.renamed ? NEW_IDENTITY : platform.script.found.identity;
}

void open_result(const Folder& folder, const char*, Open_for purpose, Existing_result& existing, Result_hold& hold) {
    in_run_folder(folder);
    // The first open gets found, and every later one found_again, whatever the purpose asked for.
    const stand_in::Found& found = platform.opens++ == 0 ? platform.script.found : platform.script.found_again;
    platform.steps.push_back(purpose == Open_for::in_place ? "open again" : "open");
    // The lock goes with the open file, so a fresh open starts without one and may be locked
    // again.
    platform.locked = false;
    platform.renamed = false;
    existing.kind = found.kind;
    existing.error = found.error;
    existing.missing = found.missing;
    existing.held = found.held;
    existing.linked = found.linked;
    std::strcpy(existing.made_name, "made/target");
    // Done before the return for kind none, so a link whose target is missing or refused can still
    // have its place held.
    if (found.place) {
        existing.place_found = true;
        // Index of "target" in "made/target", just past the slash.
        existing.place_name_at = 5;
        hold_link_place(hold.place);
    }
    if (found.kind == Result_kind::none) return;
    platform.result_exists = true;  // whatever opened is there
    hold.handle = RESULT;
    existing.identity = found.identity;
    existing.write_allowed = found.write_allowed;
    existing.named_otherwise = !found.as_named;
    existing.names = found.names;
    existing.size = platform.result.size();
    existing.made = found.made;
}

System_error ready_in_place(const Folder& folder, const char*, Existing_result&, Result_hold&) {
    in_run_folder(folder);
    platform.steps.push_back("ready in place");
    // The counter comes first in the condition so that every ask is counted; with the once flag,
    // the first ask gives the scripted error and the second gives 0.
    if (platform.readies++ > 0 && platform.script.ready_in_place_once) return 0;
    return platform.script.ready_in_place;
}

bool create_result(const Folder& folder, const char*, Existing_result& existing, Result_hold& hold) {
    in_run_folder(folder);
    platform.steps.push_back("create result");
    if (!platform.script.create_result) {
        // The creation still fails, but from here on a look at the name finds a file, and the
        // result has content this run did not write.
        if (platform.script.made_by_another) {
            platform.result_exists = true;
            platform.result = "another's";
        }
        return false;
    }
    platform.result_exists = true;
    hold.handle = RESULT;
    existing.kind = Result_kind::ordinary;
    existing.identity = platform.script.found.identity;
    existing.made = true;
    return true;
}

// Nothing to release: a place here is a made-up number, which must not reach a real close.
void close_place(Result_place&) {}

System_error create_new_file(const Result_place& place, const char*, bool owner_only, File_handle& file) {
    ++platform.create_attempts;
    if (!is_link_place(place)) in_run_folder(place);
    // Returns before the step is recorded, so repeated tries at names show in create_attempts and
    // do not fill the list of steps.
    if (platform.script.create_new == codes::name_taken) return codes::name_taken;  // each try alike
    platform.steps.push_back(owner_only ? "create new, owner only" : "create new");
    if (platform.script.create_new != 0) return platform.script.create_new;
    platform.new_exists = true;
    file = NEW_FILE;
    return 0;
}

Step_error give_kept(File_handle, const Existing_result&, File_handle) {
    platform.steps.push_back("give kept");
    return platform.script.give_kept;
}

System_error replace_result(const Result_place& place, const char*, const char*, Replace_by how) {
    if (!is_link_place(place)) in_run_folder(place);
    platform.steps.push_back(how == Replace_by::replacing ? "replace" : "move over");
    const System_error code = platform.replaces++ == 0 ? platform.script.replace : platform.script.replace_again;
    if (code == 0) {
        // After this the name leads to the new file: the result has its bytes, and renamed makes
        // identity_of_name give NEW_IDENTITY.
        platform.result = platform.new_file;
        platform.result_exists = true;
        platform.renamed = true;
        platform.new_exists = false;
    } else if (meaning_of(Write_step::rename, code) == Error_meaning::old_result_gone) {
        // The new file is left in existence here, so its bytes can still be moved into place by
        // another replacement.
        platform.result_exists = false;  // moved away already
    }
    return code;
}

void remove_new_file(const Result_place& place, const char*) {
    if (!is_link_place(place)) in_run_folder(place);
    platform.steps.push_back("remove new");
    platform.new_exists = false;
}

System_error try_lock(File_handle) {
    platform.steps.push_back("lock");
    ++platform.lock_requests;
    // Windows refuses a second lock of the same range, even to its holder.
    if (platform.locked) return codes::lock_held;
    // A refused request leaves the lock free. With a script value of 0, the first request succeeds
    // and a second on the same open gives lock_held.
    if (platform.script.lock == 0) platform.locked = true;
    return platform.script.lock;
}

File_handle lock_keeper(File_handle) {
    platform.steps.push_back("keep lock");
    // A handle of its own, so that closing it is listed as "close keeper", apart from the result's
    // close.
    return KEEPER;
}

bool read_old_content(const Folder& folder, const char*, const Existing_result&, File_handle, uint8_t* into,
                      uint32_t room, uint32_t& got) {
    in_run_folder(folder);
    platform.steps.push_back("read old");
    // Content that exactly fills the room is accepted; on failure neither the position nor `got`
    // changes.
    if (!platform.script.old_readable || platform.result.size() > room) return false;
    // Leaves the position at the end of the old content, so a STREAM write that follows lands
    // there and not at the start.
    platform.result_position = platform.result.size();
    std::memcpy(into, platform.result.data(), platform.result.size());
    got = static_cast<uint32_t>(platform.result.size());
    return true;
}

bool touch_file(File_handle) {
    platform.steps.push_back("touch");
    return platform.script.touch;
}

System_error cut_file(File_handle) {
    platform.steps.push_back("cut");
    // Only the first cut can fail, and it then leaves the content whole. A successful cut empties
    // the file but does not move result_position.
    if (platform.cuts++ == 0 && platform.script.cut != 0) return platform.script.cut;
    platform.result.clear();
    return 0;
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint64_t at, uint32_t& written) {
    // A flow that writes on and on (a write that gives nothing taken for
    // progress) fails here at once instead of filling the memory.
    if (platform.steps.size() > 10000) {
        // ADD_FAILURE marks the test as failed without stopping it, so the full count is reported
        // as written to let the flow come to its end.
        ADD_FAILURE() << "the flow keeps writing";
        written = count;
        return 0;
    }
    platform.steps.push_back(std::string("write ") + file_name(file));
    if (file == NEW_FILE) {
        if (platform.script.write_new != 0) return platform.script.write_new;
        if (platform.script.write_new_nothing) {
            written = 0;
            return 0;
        }
        put_at(platform.new_file, bytes, count, at, platform.new_position);
    } else {
        // Tested before the scripted error and counted as the first write, so when a script sets
        // both, the error does not come. Half is rounded down: of 5 bytes 2 are taken, of 1 byte
        // none.
        if (platform.result_writes == 0 && platform.script.write_result_part) {
            ++platform.result_writes;
            put_at(platform.result, bytes, count / 2, at, platform.result_position);
            written = count / 2;
            return 0;
        }
        if (platform.result_writes++ == 0 && platform.script.write_result != 0) {
            // The result is changed although the call fails, and `written` is left unset: a failed
            // write of 10 bytes has already put 5 of them over the old content.
            put_at(platform.result, bytes, count / 2, at, platform.result_position);  // a part, then the error
            return platform.script.write_result;
        }
        put_at(platform.result, bytes, count, at, platform.result_position);
    }
    written = count;
    return 0;
}

void restore_after_write(File_handle, const Kept_facts&) { platform.steps.push_back("restore"); }

uint32_t flush_file(File_handle file) {
    platform.steps.push_back(std::string("flush ") + file_name(file));
    if (file == NEW_FILE) return platform.script.flush_new;
    // Told apart by order alone: the first flush of the result gets flush_result, and every later
    // one flush_put_back.
    return platform.result_flushes++ == 0 ? platform.script.flush_result : platform.script.flush_put_back;
}

uint32_t close_written(File_handle file) {
    platform.steps.push_back(std::string("close written ") + file_name(file));
    return file == NEW_FILE ? platform.script.close_new : platform.script.close_result;
}

void close_file(File_handle file) { platform.steps.push_back(std::string("close ") + file_name(file)); }

void remove_made(const Folder& folder, const Existing_result& existing, const Result_hold&) {
    // With a link's place found, the file is removed there and not in the run's folder, so the
    // folder is not checked.
    if (!existing.place_found) in_run_folder(folder);
    platform.steps.push_back("remove made");
    platform.result_exists = false;
}

}  // namespace velmaro
