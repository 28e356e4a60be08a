// The decisions of writing a result, over a stand-in for the platform: each
// step's outcome is scripted, and the steps the flow then takes, what it
// reports and what the result holds afterwards are checked, without running
// the program or touching a disk.
#include "result_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "new_name.h"
#include "result_platform.h"

namespace {

using velmaro::Existing_result;
using velmaro::File_handle;
using velmaro::File_identity;
using velmaro::File_outcome;
using velmaro::File_step;
using velmaro::Kept_facts;
using velmaro::NAME_TAKEN;
using velmaro::NOT_HERE;
using velmaro::Open_for;
using velmaro::Replace_outcome;
using velmaro::Result_found;
using velmaro::Wait;

constexpr File_handle RESULT = 10, NEW_FILE = 20;

// What each step does in one run.
struct Script {
    Result_found found = Result_found::replaceable;
    bool ordinary = true;
    bool made = false;             // the platform made the result (a link's missing target)
    File_identity identity{7, 7};  // the result's
    File_identity identity_again{7, 7};  // the result's when opened again for writing in place
    uint32_t open_error = 0;       // with refused or held
    Result_found found_again = Result_found::in_place;  // when opened again for writing in place
    uint32_t create_new = 0;       // 0, NAME_TAKEN (every name), NOT_HERE, or an error
    bool create_result = true;
    uint32_t write_new = 0;
    uint32_t finish_new = 0;       // NOT_HERE (an attribute), or an error of the flush
    uint32_t close_new = 0;
    Replace_outcome replace{};
    uint32_t lock = 0;
    bool old_readable = true;
    bool touch = true;
    uint32_t cut = 0;              // the first cut
    uint32_t write_result = 0;     // the first write to the result
    uint32_t finish_in_place = 0;
    uint32_t flush = 0;            // the flush after the old content is put back
    uint32_t close_result = 0;     // closing the written result
};

// The stand-in's state: the script, the steps taken, and what the two files
// hold.
struct Platform {
    Script script;
    std::vector<std::string> steps;
    bool result_exists = true;
    std::string result;  // the result's bytes
    bool new_exists = false;
    std::string new_file;
    int result_writes = 0, cuts = 0;
} platform;

const char* file_name(File_handle file) { return file == NEW_FILE ? "new" : "result"; }

const std::string NEW_TEXT = "'new';";

velmaro::Result& result_of(const std::string& text) {
    static velmaro::Result result;
    std::memcpy(result.A_OUT, text.data(), text.size());
    result.S_OUT = static_cast<uint32_t>(text.size() - 1);
    return result;
}

}  // namespace

// --- the stand-in for the platform's steps ---
namespace velmaro {

const Wait_policy WAIT_POLICY{1, 1, 0};
void pause_ms(uint32_t) {}
uint64_t new_name_entropy() { return 42; }
uint32_t folder_length(const char*) { return 0; }

File_identity output_file_identity() { return {9, 9}; }
File_identity identity_of_name(const char*) { return platform.script.identity; }

Result_found open_result(const char*, Open_for purpose, Wait&, Existing_result& existing) {
    const Script& script = platform.script;
    const Result_found found = purpose == Open_for::in_place ? script.found_again : script.found;
    platform.steps.push_back(purpose == Open_for::in_place ? "open again" : "open");
    existing.io_error = script.open_error;
    if (found == Result_found::refused || found == Result_found::held || found == Result_found::missing) return found;
    existing.handle = RESULT;
    existing.identity = purpose == Open_for::in_place ? script.identity_again : script.identity;
    existing.ordinary = script.ordinary;
    existing.size = platform.result.size();
    existing.made = script.made;
    std::strcpy(existing.made_name, "made");
    return found;
}

bool create_result(const char*, Wait&, Existing_result& existing) {
    platform.steps.push_back("create result");
    if (!platform.script.create_result) return false;
    platform.result_exists = true;
    existing.handle = RESULT;
    existing.ordinary = true;
    existing.made = true;
    return true;
}

void close_place(velmaro::Result_place&) {}

uint32_t create_new_file(const velmaro::Result_place&, const char*, bool owner_only, File_handle& file) {
    if (platform.script.create_new == NAME_TAKEN) return NAME_TAKEN;  // each try alike
    platform.steps.push_back(owner_only ? "create new, owner only" : "create new");
    if (platform.script.create_new != 0) return platform.script.create_new;
    platform.new_exists = true;
    file = NEW_FILE;
    return 0;
}

uint32_t finish_new_file(File_handle, const Existing_result* replaced) {
    platform.steps.push_back(replaced ? "keep attributes, flush new" : "flush new");
    return platform.script.finish_new;
}

Replace_outcome replace_result(const velmaro::Result_place&, const char*, const char*, bool, Wait&) {
    platform.steps.push_back("replace");
    if (platform.script.replace.io_error == 0) {
        platform.result = platform.new_file;
        platform.result_exists = true;
        platform.new_exists = false;
    } else if (platform.script.replace.new_file_stays) {
        platform.result_exists = false;  // moved away already
    }
    return platform.script.replace;
}

void remove_new_file(const velmaro::Result_place&, const char*) {
    platform.steps.push_back("remove new");
    platform.new_exists = false;
}

uint32_t lock_in_place(const Existing_result&, Wait&) {
    platform.steps.push_back("lock");
    return platform.script.lock;
}

bool read_old_content(const char*, const Existing_result&, uint8_t* into, uint32_t room, uint32_t& got) {
    platform.steps.push_back("read old");
    if (!platform.script.old_readable || platform.result.size() > room) return false;
    std::memcpy(into, platform.result.data(), platform.result.size());
    got = static_cast<uint32_t>(platform.result.size());
    return true;
}

bool touch_file(File_handle) {
    platform.steps.push_back("touch");
    return platform.script.touch;
}

uint32_t cut_file(File_handle) {
    platform.steps.push_back("cut");
    if (platform.cuts++ == 0 && platform.script.cut != 0) return platform.script.cut;
    platform.result.clear();
    return 0;
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written) {
    platform.steps.push_back(std::string("write ") + file_name(file));
    if (file == NEW_FILE) {
        if (platform.script.write_new != 0) return platform.script.write_new;
        platform.new_file.assign(reinterpret_cast<const char*>(bytes), count);
    } else {
        if (platform.result_writes++ == 0 && platform.script.write_result != 0) {
            platform.result.append(reinterpret_cast<const char*>(bytes), count / 2);  // a part, then the error
            return platform.script.write_result;
        }
        platform.result.append(reinterpret_cast<const char*>(bytes), count);
    }
    written = count;
    return 0;
}

uint32_t finish_in_place(File_handle, const Kept_facts&) {
    platform.steps.push_back("finish in place");
    return platform.script.finish_in_place;
}

uint32_t flush_file(File_handle) {
    platform.steps.push_back("flush result");
    return platform.script.flush;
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

namespace {

struct Row {
    const char* name;
    Script script;
    std::string old;            // the result's content before; "-" for none
    File_outcome outcome;
    std::string after;          // the result's content after; "-" for none
    bool new_file_left;
    std::vector<std::string> steps;
};

Script with(void (*change)(Script&)) {
    Script script;
    change(script);
    return script;
}

const std::string OLD = "old";
const File_outcome OK{};
File_outcome failed(uint32_t io_error) { return {File_step::failed, io_error}; }
const File_outcome CANNOT_CREATE{File_step::cannot_create, 0};

// One step, after the new file is written and closed.
const std::vector<std::string> ONE_STEP = {"open", "create new, owner only", "write new", "keep attributes, flush new",
                                           "close written new", "close result", "replace"};

const Row ROWS[] = {
    // One step.
    {"an ordinary result is replaced in one step", {}, OLD, OK, NEW_TEXT, false, ONE_STEP},
    {"a missing result is made in one step", with([](Script& s) { s.found = Result_found::missing; }), "-", OK, NEW_TEXT,
     false, {"open", "create new", "write new", "flush new", "close written new", "replace"}},
    {"a full disk at the write keeps the old result", with([](Script& s) { s.write_new = 101; }), OLD, failed(101), OLD,
     false, {"open", "create new, owner only", "write new", "close written new", "remove new", "close result"}},
    {"a failed flush keeps the old result", with([](Script& s) { s.finish_new = EIO; }), OLD, failed(EIO), OLD, false,
     {"open", "create new, owner only", "write new", "keep attributes, flush new", "close written new", "remove new",
      "close result"}},
    {"a failed close keeps the old result", with([](Script& s) { s.close_new = 101; }), OLD, failed(101), OLD, false,
     {"open", "create new, owner only", "write new", "keep attributes, flush new", "close written new", "remove new",
      "close result"}},
    {"a refused rename keeps the old result", with([](Script& s) { s.replace = {EACCES, false}; }), OLD, failed(EACCES),
     OLD, false, [] {
         auto steps = ONE_STEP;
         steps.push_back("remove new");
         return steps;
     }()},
    {"a new file that is all there is of the result stays",
     with([](Script& s) { s.replace = {5, true}; }), OLD, failed(5), "-", true, ONE_STEP},
    {"a folder that takes no new file: written in place through the open result",
     with([](Script& s) { s.create_new = NOT_HERE; }), OLD, OK, NEW_TEXT, false,
     {"open", "create new, owner only", "lock", "read old", "cut", "write result", "finish in place",
      "close written result"}},
    {"every new name taken: written in place", with([](Script& s) { s.create_new = NAME_TAKEN; }), OLD, OK, NEW_TEXT,
     false, {"open", "lock", "read old", "cut", "write result", "finish in place", "close written result"}},
    {"an attribute that cannot be given: written in place", with([](Script& s) { s.finish_new = NOT_HERE; }), OLD, OK,
     NEW_TEXT, false,
     {"open", "create new, owner only", "write new", "keep attributes, flush new", "close written new", "remove new",
      "lock", "read old", "cut", "write result", "finish in place", "close written result"}},
    {"a rename refused for the place: opened again and written in place",
     with([](Script& s) { s.replace = {NOT_HERE, false}; }), OLD, OK, NEW_TEXT, false, [] {
         auto steps = ONE_STEP;
         for (const char* step : {"remove new", "open again", "lock", "read old", "cut", "write result",
                                  "finish in place", "close written result"})
             steps.push_back(step);
         return steps;
     }()},
    {"opened again, the result refuses: the old result is kept",
     with([](Script& s) {
         s.replace = {NOT_HERE, false};
         s.found_again = Result_found::refused;
         s.open_error = 5;
     }),
     OLD, failed(5), OLD, false, [] {
         auto steps = ONE_STEP;
         steps.push_back("remove new");
         steps.push_back("open again");
         return steps;
     }()},
    {"opened again, the name leads to the page now: nothing is cut", with([](Script& s) {
         s.replace = {NOT_HERE, false};
         s.identity_again = {1, 1};
     }),
     OLD, CANNOT_CREATE, OLD, false, [] {
         auto steps = ONE_STEP;
         for (const char* step : {"remove new", "open again", "close result"}) steps.push_back(step);
         return steps;
     }()},
    {"a missing result that cannot be made beside itself is made under its own name",
     with([](Script& s) {
         s.found = Result_found::missing;
         s.create_new = NOT_HERE;
     }),
     "-", OK, NEW_TEXT, false,
     {"open", "create new", "create result", "lock", "read old", "cut", "write result", "finish in place",
      "close written result"}},
    {"a missing result that cannot be made at all is refused",
     with([](Script& s) {
         s.found = Result_found::missing;
         s.create_new = NOT_HERE;
         s.create_result = false;
     }),
     "-", CANNOT_CREATE, "-", false, {"open", "create new", "create result"}},

    // Refusals: nothing is cut or made.
    {"a refused result", with([](Script& s) { s.found = Result_found::refused; }), OLD, CANNOT_CREATE, OLD, false,
     {"open"}},
    {"a result held past the wait", with([](Script& s) {
         s.found = Result_found::held;
         s.open_error = EWOULDBLOCK;
     }),
     OLD, failed(EWOULDBLOCK), OLD, false, {"open"}},
    {"the page itself", with([](Script& s) { s.identity = {1, 1}; }), OLD, CANNOT_CREATE, OLD, false,
     {"open", "close result"}},
    {"standard output's file", with([](Script& s) { s.identity = {9, 9}; }), OLD, {File_step::output_taken, 0}, OLD,
     false, {"open", "close result"}},
    {"a made target that is the page goes again", with([](Script& s) {
         s.found = Result_found::in_place;
         s.made = true;
         s.identity = {1, 1};
     }),
     "", CANNOT_CREATE, "-", false, {"open", "close result", "remove made"}},

    // Unchanged.
    {"a result that holds the text is only touched, under the lock", {}, NEW_TEXT, OK, NEW_TEXT, false,
     {"open", "lock", "read old", "touch", "close result"}},
    {"one whose times cannot be set is replaced", with([](Script& s) { s.touch = false; }), NEW_TEXT, OK, NEW_TEXT,
     false, [] {
         auto steps = ONE_STEP;
         steps.insert(steps.begin() + 1, {"lock", "read old", "touch"});
         return steps;
     }()},
    {"one that cannot be read is replaced", with([](Script& s) { s.old_readable = false; }), NEW_TEXT, OK, NEW_TEXT,
     false, [] {
         auto steps = ONE_STEP;
         steps.insert(steps.begin() + 1, {"lock", "read old"});
         return steps;
     }()},
    {"a lock not had within the wait: not compared, replaced in one step", with([](Script& s) { s.lock = EWOULDBLOCK; }),
     NEW_TEXT, OK, NEW_TEXT, false, [] {
         auto steps = ONE_STEP;
         steps.insert(steps.begin() + 1, "lock");
         return steps;
     }()},
    {"the compare's lock is not asked for again when written in place", with([](Script& s) {
         s.create_new = NOT_HERE;
     }),
     "'old';", OK, NEW_TEXT, false,
     {"open", "lock", "read old", "create new, owner only", "read old", "cut", "write result", "finish in place",
      "close written result"}},
    {"a result of another size is not read", {}, "'new!';", OK, NEW_TEXT, false, ONE_STEP},
    {"in place, an unchanged result is only touched, under the lock",
     with([](Script& s) { s.found = Result_found::in_place; }), NEW_TEXT, OK, NEW_TEXT, false,
     {"open", "lock", "read old", "touch", "close result"}},
    // A zero past the text, as past the text in the tool's buffer.
    {"in place, the text and a tail of zeros is written", with([](Script& s) { s.found = Result_found::in_place; }),
     NEW_TEXT + std::string(1, '\0'), OK, NEW_TEXT, false,
     {"open", "lock", "read old", "cut", "write result", "finish in place", "close written result"}},

    // In place.
    {"in place: written under the lock", with([](Script& s) { s.found = Result_found::in_place; }), OLD, OK, NEW_TEXT,
     false, {"open", "lock", "read old", "cut", "write result", "finish in place", "close written result"}},
    {"in place: a lock held past the wait leaves the result", with([](Script& s) {
         s.found = Result_found::in_place;
         s.lock = EWOULDBLOCK;
     }),
     OLD, failed(EWOULDBLOCK), OLD, false, {"open", "lock", "close result"}},
    {"in place: a file that may not be cut is refused, untouched", with([](Script& s) {
         s.found = Result_found::in_place;
         s.cut = velmaro::CUT_REFUSED;
     }),
     OLD, CANNOT_CREATE, OLD, false, {"open", "lock", "read old", "cut", "close result"}},
    // Any other failure at the cut may have cut the file.
    {"in place: a full disk at the cut gives the old content back", with([](Script& s) {
         s.found = Result_found::in_place;
         s.cut = 101;
     }),
     OLD, failed(101), OLD, false,
     {"open", "lock", "read old", "cut", "cut", "write result", "flush result", "close result"}},
    {"in place: an I/O error at the cut gives the old content back", with([](Script& s) {
         s.found = Result_found::in_place;
         s.cut = EIO;
     }),
     OLD, failed(EIO), OLD, false,
     {"open", "lock", "read old", "cut", "cut", "write result", "flush result", "close result"}},
    {"in place: a failed write gives the old content back", with([](Script& s) {
         s.found = Result_found::in_place;
         s.write_result = 27;
     }),
     OLD, failed(27), OLD, false,
     {"open", "lock", "read old", "cut", "write result", "cut", "write result", "flush result", "close result"}},
    {"in place: old content not had: cut to nothing", with([](Script& s) {
         s.found = Result_found::in_place;
         s.old_readable = false;
         s.write_result = 27;
     }),
     OLD, failed(27), "", false, {"open", "lock", "read old", "cut", "write result", "cut", "cut", "close result"}},
    {"in place: the put-back's flush fails too: cut to nothing", with([](Script& s) {
         s.found = Result_found::in_place;
         s.finish_in_place = EIO;
         s.flush = EIO;
     }),
     OLD, failed(EIO), "", false,
     {"open", "lock", "read old", "cut", "write result", "finish in place", "cut", "write result", "flush result", "cut",
      "close result"}},
    {"in place: a failed close is reported, the new result stays", with([](Script& s) {
         s.found = Result_found::in_place;
         s.close_result = 101;
     }),
     OLD, failed(101), NEW_TEXT, false,
     {"open", "lock", "read old", "cut", "write result", "finish in place", "close written result"}},
    {"in place: a made target goes again after a failed write", with([](Script& s) {
         s.found = Result_found::in_place;
         s.made = true;
         s.write_result = 101;
     }),
     "", failed(101), "-", false,
     {"open", "lock", "read old", "cut", "write result", "cut", "flush result", "close result", "remove made"}},
    {"in place: a made target goes again after a failed close", with([](Script& s) {
         s.found = Result_found::in_place;
         s.made = true;
         s.close_result = EIO;
     }),
     "", failed(EIO), "-", false,
     {"open", "lock", "read old", "cut", "write result", "finish in place", "close written result", "remove made"}},
    {"a device is written without lock, cut or flush", with([](Script& s) {
         s.found = Result_found::in_place;
         s.ordinary = false;
     }),
     "", OK, NEW_TEXT, false, {"open", "write result", "close written result"}},
};

TEST(WriteResult, EachStepsOutcomeDecidesTheNext) {
    for (const Row& row : ROWS) {
        platform = {};
        platform.script = row.script;
        platform.result_exists = row.old != "-";
        platform.result = row.old == "-" ? "" : row.old;
        const velmaro::Write_guard guard{true, {1, 1}, {9, 9}};
        const File_outcome outcome = velmaro::write_result("p.htm.php", result_of(NEW_TEXT), guard);
        EXPECT_EQ(outcome.step, row.outcome.step) << row.name;
        EXPECT_EQ(outcome.io_error, row.outcome.io_error) << row.name;
        EXPECT_EQ(platform.result_exists ? platform.result : "-", row.after) << row.name;
        EXPECT_EQ(platform.new_exists, row.new_file_left) << row.name;
        EXPECT_EQ(platform.steps, row.steps) << row.name;
    }
}

TEST(WriteResult, TheOutputGuardComparesPageAndResultWithStandardOutput) {
    platform = {};
    struct Guard_row {
        const char* name;
        velmaro::Write_guard guard;
        File_identity result;
        bool taken;
    };
    const Guard_row rows[] = {
        {"output is the page", {true, {9, 9}, {9, 9}}, {7, 7}, true},
        {"output is the result", {true, {1, 1}, {9, 9}}, {9, 9}, true},
        {"output is another file", {true, {1, 1}, {9, 9}}, {7, 7}, false},
        {"no page was loaded", {false, {}, {9, 9}}, {7, 7}, false},
        {"output is no file", {true, {1, 1}, {}}, {}, false},
    };
    for (const Guard_row& row : rows) {
        platform.script.identity = row.result;
        EXPECT_EQ(velmaro::output_is_page_or_result("p.htm.php", row.guard), row.taken) << row.name;
    }
}

}  // namespace
