// A stand-in for the platform's steps of writing a result, for the unit tests
// of the flow: what each step finds or reports is scripted, and the steps the
// flow takes, and what the result and the tool's new file hold, are kept,
// without touching a disk. Error codes are this build's platform's
// (platform_codes.h), read through its table as the program reads them.
#pragma once

#include <string>
#include <vector>

#include "result_platform.h"

namespace stand_in {

// What an open of the result finds.
struct Found {
    velmaro::Result_kind kind = velmaro::Result_kind::ordinary;
    velmaro::System_error error = 0;  // with kind none
    bool missing = false;
    bool held = false;
    bool linked = false;
    bool write_allowed = true;
    bool as_named = true;
    bool place = false;  // a link target's place held
    bool made = false;   // the open made the file (a Windows link's missing target)
    uint32_t names = 1;
    velmaro::File_identity identity{7, 7};
};

// The kinds of result, as the first open finds them.
Found ordinary();
Found missing();
Found two_names();
Found device();
Found refused(velmaro::System_error error);
Found held();
Found linked(bool place);

// What each step does in one run.
struct Script {
    Found found = ordinary();
    Found found_again = two_names();  // when opened again for writing in place
    velmaro::System_error ready_in_place = 0;
    bool ready_in_place_once = false;  // its error at the first ask only: a hold let go meanwhile
    velmaro::System_error create_new = 0;  // codes::name_taken: every name taken
    bool create_result = true;
    bool made_by_another = false;  // the result, refused, stands there by then: another run made it
    uint32_t write_new = 0;
    bool write_new_nothing = false;  // the new file's write reports no byte written and no error
    velmaro::Step_error give_kept{};
    uint32_t flush_new = 0;
    uint32_t close_new = 0;
    velmaro::System_error replace = 0;        // the first replacement
    velmaro::System_error replace_again = 0;  // every later one
    velmaro::System_error lock = 0;  // every request for the lock
    bool old_readable = true;
    bool touch = true;
    velmaro::System_error cut = 0;  // the first cut
    uint32_t write_result = 0;      // the first write to the result: a part is written, then this
    bool write_result_part = false;  // the first write to the result takes only a part, without error
    uint32_t flush_result = 0;      // the flush after the result is written
    uint32_t flush_put_back = 0;    // the flush after the old content is put back
    uint32_t close_result = 0;      // closing the written result
    // Which looks at the result's name (counted from 1 over the run) find
    // another file there: it was removed or replaced meanwhile.
    std::vector<int> name_elsewhere = {};
};

// The folder every step of a run is to name its files in.
inline constexpr int RUN_FOLDER = 77;

// The stand-in's state: the script, the steps taken, and what the two files
// hold.
struct Platform {
    Script script;
    std::vector<std::string> steps;
    bool result_exists = true;
    std::string result;  // the result's bytes
    bool new_exists = false;
    std::string new_file;
    // Where a write without an offset goes in each file: moved by such
    // writes and, as on Windows, by a read of the old content.
    uint64_t result_position = 0, new_position = 0;
    int opens = 0, result_writes = 0, result_flushes = 0, cuts = 0, looks = 0, create_attempts = 0, lock_requests = 0,
        replaces = 0, readies = 0;
    bool locked = false;  // the open result's lock is held (a second request fails, as on Windows)
    bool renamed = false;  // the result is the new file, renamed into its place
};

extern Platform platform;

// The run's folder, as the flow is given it.
velmaro::Folder run_folder();

// A fresh stand-in for one run: the script, and the result before it ("-"
// for none).
void set_up(const Script& script, const std::string& old);

}  // namespace stand_in
