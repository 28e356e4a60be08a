/*
 * Scripted fakes stand in for the platform's steps, and all of them share one global state. A step
 * usually adds its name to the state's list, alters the two files held there as strings, and gives
 * back what the script says. Counters let the first open, cut, result write or result flush end
 * differently from later ones, so a run can fail once and then recover. The state must be set up
 * afresh before each run, or counts, steps and contents carry over.
 */
#include "stand_in_platform.h"

#include <cerrno>
#include <cstring>

#include "new_name.h"

namespace stand_in {

Platform platform;

Found ordinary() { return {}; }

// With kind none the open stops early and hands out no handle or size, only the error and the
// flags.
Found missing() {
    Found found;
    found.kind = velmaro::Result_kind::none;
    found.missing = true;
    found.error = ENOENT;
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

// Being held is a refusal with a flag added, so the caller sees kind none and EWOULDBLOCK as well.
Found held() {
    Found found = refused(EWOULDBLOCK);
    found.held = true;
    return found;
}

Found linked(bool place) {
    Found found;
    found.linked = true;
    found.place = place;
    return found;
}

// Replacing the whole state also resets the counters, the lock and the list of steps. An empty old
// text means a file that exists with no bytes, which differs from "-".
void set_up(const Script& script, const std::string& old) {
    platform = {};
    platform.script = script;
    platform.result_exists = old != "-";
    platform.result = old == "-" ? "" : old;
}

}  // namespace stand_in

namespace {

using stand_in::platform;
using velmaro::File_handle;

// The numbers only need to differ: whatever is not NEW_FILE is logged and handled as the result.
constexpr File_handle RESULT = 10, NEW_FILE = 20;

const char* file_name(File_handle file) { return file == NEW_FILE ? "new" : "result"; }

}  // namespace

// --- the platform's steps ---
namespace velmaro {

const Wait_policy WAIT_POLICY{1, 1, 0};
void pause_ms(uint32_t) {}
// A constant keeps each run repeatable.
uint64_t new_name_entropy() { return 42; }
uint32_t folder_length(const char*) { return 0; }

// Differs from the {7, 7} a Found has by default, so the result is not taken for the tool's own
// output unless a script gives it {9, 9}.
File_identity output_file_identity() { return {9, 9}; }
File_identity identity_of_name(const char*) { return platform.script.found.identity; }

void open_result(const char*, Open_for purpose, Wait&, Existing_result& existing) {
    // The count decides what is found, not the purpose: the first open gets found, every later one
    // found_again. The purpose only changes the logged name.
    const stand_in::Found& found = platform.opens++ == 0 ? platform.script.found : platform.script.found_again;
    platform.steps.push_back(purpose == Open_for::in_place ? "open again" : "open");
    // A newly opened result has no lock yet, so locking can succeed again after a second open.
    platform.locked = false;
    existing.kind = found.kind;
    existing.error = found.error;
    existing.missing = found.missing;
    existing.held = found.held;
    existing.linked = found.linked;
    if (found.place) existing.place_name = "target";
    // The error, flags and place are already filled in here, while the handle and all that follows
    // stay as the caller left them.
    if (found.kind == Result_kind::none) return;
    existing.handle = RESULT;
    existing.identity = found.identity;
    existing.write_allowed = found.write_allowed;
    existing.as_named = found.as_named;
    existing.names = found.names;
    existing.size = platform.result.size();
    existing.made = found.made;
    std::strcpy(existing.made_name, "made");
}

System_error ready_in_place(const char*, Wait&, Existing_result&) {
    platform.steps.push_back("ready in place");
    return platform.script.ready_in_place;
}

bool create_result(const char*, Wait&, Existing_result& existing) {
    platform.steps.push_back("create result");
    if (!platform.script.create_result) return false;
    platform.result_exists = true;
    existing.handle = RESULT;
    existing.kind = Result_kind::ordinary;
    existing.made = true;
    return true;
}

void close_place(Result_place&) {}

System_error create_new_file(const Result_place&, const char*, bool owner_only, File_handle& file) {
    // Returns before logging, so a run of taken names leaves no trace in the steps.
    if (platform.script.create_new == EEXIST) return EEXIST;  // each try alike
    platform.steps.push_back(owner_only ? "create new, owner only" : "create new");
    if (platform.script.create_new != 0) return platform.script.create_new;
    platform.new_exists = true;
    file = NEW_FILE;
    return 0;
}

Step_error give_kept(File_handle, const Existing_result&) {
    platform.steps.push_back("give kept");
    return platform.script.give_kept;
}

Replaced replace_result(const Result_place&, const char*, const char*, bool, Wait&) {
    platform.steps.push_back("replace");
    // On success the new file's bytes become the result and the new name is gone. On failure
    // new_exists stays true, so a test can see whether the flow removes the file afterwards.
    if (platform.script.replace.code == 0) {
        platform.result = platform.new_file;
        platform.result_exists = true;
        platform.new_exists = false;
    } else if (platform.script.replace.old_result_gone) {
        platform.result_exists = false;  // moved away already
    }
    return platform.script.replace;
}

void remove_new_file(const Result_place&, const char*) {
    platform.steps.push_back("remove new");
    platform.new_exists = false;
}

uint32_t lock_in_place(const Existing_result&, Wait&) {
    platform.steps.push_back("lock");
    // Windows refuses a second lock of the same range, even to its holder.
    if (platform.locked) return EWOULDBLOCK;
    // Only a granted lock is remembered: after a scripted failure the next request gets the
    // scripted error again, not EWOULDBLOCK.
    if (platform.script.lock == 0) platform.locked = true;
    return platform.script.lock;
}

bool read_old_content(const char*, const Existing_result&, uint8_t* into, uint32_t room, uint32_t& got) {
    platform.steps.push_back("read old");
    // Content must fit whole: 5 bytes with room for 4 fail, with room for 5 they pass. On failure
    // got is not set.
    if (!platform.script.old_readable || platform.result.size() > room) return false;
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
    // Only the first cut can fail, and it leaves the bytes as they were; a later one empties the
    // result.
    if (platform.cuts++ == 0 && platform.script.cut != 0) return platform.script.cut;
    platform.result.clear();
    return 0;
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written) {
    platform.steps.push_back(std::string("write ") + file_name(file));
    if (file == NEW_FILE) {
        if (platform.script.write_new != 0) return platform.script.write_new;
        // A write here replaces the content, whereas writes to the result append, so the result
        // must be cut first to hold only the new bytes.
        platform.new_file.assign(reinterpret_cast<const char*>(bytes), count);
    } else {
        if (platform.result_writes++ == 0 && platform.script.write_result != 0) {
            // Of 5 bytes, 2 are appended before the error, and written is not set. The next write
            // succeeds, which lets old content be put back.
            platform.result.append(reinterpret_cast<const char*>(bytes), count / 2);  // a part, then the error
            return platform.script.write_result;
        }
        platform.result.append(reinterpret_cast<const char*>(bytes), count);
    }
    written = count;
    return 0;
}

void restore_after_write(File_handle, const Kept_facts&) { platform.steps.push_back("restore"); }

uint32_t flush_file(File_handle file) {
    platform.steps.push_back(std::string("flush ") + file_name(file));
    if (file == NEW_FILE) return platform.script.flush_new;
    // The first flush counts as the one after writing, any later one as the one after putting
    // back.
    return platform.result_flushes++ == 0 ? platform.script.flush_result : platform.script.flush_put_back;
}

uint32_t close_written(File_handle file) {
    platform.steps.push_back(std::string("close written ") + file_name(file));
    return file == NEW_FILE ? platform.script.close_new : platform.script.close_result;
}

void close_file(File_handle file) { platform.steps.push_back(std::string("close ") + file_name(file)); }

void remove_made(const Existing_result&) {
    platform.steps.push_back("remove made");
    platform.result_exists = false;
}

}  // namespace velmaro
