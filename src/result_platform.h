// The steps of writing a result that each platform carries out: what Linux
// and the BSDs share in result_posix.cpp, what needs Linux in
// result_linux.cpp, Windows' in result_win32.cpp and replace_win32.cpp. Each
// does one thing with what it is given and reports what it found: facts of
// the result, and the system's own error codes. result_write.cpp decides
// from them what comes next, reading what an error means from the table of
// this platform (result_posix.h, result_win32.h).
#pragma once

#include <stdint.h>

#include "files.h"
#include "waits.h"

namespace velmaro {

// A system error code (errno, GetLastError), 0 for none.
using System_error = uint32_t;

// Which step of writing a system error came from: what an error means
// depends on the step.
enum class Write_step : uint8_t {
    open,              // opening the result (again, to write it in place)
    create,            // making the new file
    owner,             // giving it the old result's owner and group
    attributes_read,   // listing and reading the old result's extended attributes
    attributes_write,  // setting or removing one on the new file
    rights,            // giving it the old result's permission bits
    rename,            // putting it in the result's place (Windows: replacing the result)
    cut,               // cutting the result written in place
    lock,              // taking the in-place writers' lock
};

enum class Error_meaning : uint8_t {
    failure,         // the run failed: the I/O error number
    write_in_place,  // the place takes no replacement: written in place instead
    name_taken,      // the new file's name is another's: the next name
    may_not_cut,     // the file may not be cut: refused, untouched
    held,            // another holds it for now: asked again within the wait
    held_or_not_here,  // asked again within the wait, then written in place
    no_locks,        // the file system has no locks: nobody to take turns with
    old_result_gone,   // the old result is gone already: the new file moved into its place, and kept
    result_gone,       // the result went away meanwhile: the new file moved into its place
};

// A row of a platform's table of errors that mean more than a failure.
struct Error_row {
    Write_step step;
    Error_meaning meaning;
    System_error code;  // ANY_CODE: every code of the step
};

inline constexpr System_error ANY_CODE = UINT32_MAX;

}  // namespace velmaro

// The platform's facts, and its table of what errors mean.
#if defined(_WIN32)
#include "result_win32.h"
#else
#include "result_posix.h"
#endif

namespace velmaro {

// What the open of the result found: facts only.
enum class Result_kind : uint8_t {
    none,      // nothing opened: `error` says why, `missing` whether nothing is there
    ordinary,  // a file on disk, which can be cut and flushed
    device,    // a device or a FIFO (on Windows a pipe or a character device)
    other,     // anything else that opens for writing
};

// A name that leads to a file this run made, long enough for any name the
// platform follows.
inline constexpr uint32_t MADE_NAME_SIZE = RESULT_NAME_SIZE;

// What the open of the result found: facts only, set by the open (or by the
// step that makes a missing result) and only read after it.
struct Open_facts {
    File_identity identity;
    Result_kind kind = Result_kind::none;
    System_error error = 0;      // why nothing opened
    bool missing = false;        // no file there: a link's missing target where the chain's end is known
    bool held = false;           // another program holds it for now
    bool linked = false;         // reached through a symbolic link
    bool write_allowed = false;  // its rights and attributes let it be written: a write bit, not read-only
    bool named_otherwise = false;  // a file the name leads to otherwise than as its own name (Windows)
    uint32_t names = 0;          // how many names an ordinary file has
    uint64_t size = 0;           // an ordinary file's size when it was opened
    Kept_facts kept;             // what a replacement must carry over
    bool made = false;           // made by this run: removed if the write fails
    // A link's target whose place was found and is held (Result_hold): its
    // name there is made_name from place_name_at on, taken only where that
    // name is still the file the links led to (or, missing, nothing). A
    // replacement is made in that place; else beside the result's name, in
    // the run's folder.
    bool place_found = false;
    uint32_t place_name_at = 0;
};

struct Existing_result : Open_facts {
    char made_name[MADE_NAME_SIZE];  // a name that leads to it; a link chain's end

    const char* place_name() const { return place_found ? made_name + place_name_at : nullptr; }

    // As before any open; the made name's bytes are left, unread.
    void clear() {
        static_cast<Open_facts&>(*this) = {};
        made_name[0] = '\0';
    }
};

// What a run holds of the result while it works: the handle an open gave
// (with a kind other than none), and a link target's folder where its place
// was found. Let go by the flow, never by the steps that report facts.
struct Result_hold {
    File_handle handle = 0;  // open for writing (and reading on Windows), not cut
    Result_place place;
};

// Why writing the result is opened.
enum class Open_for {
    writing,   // any way: what is found says how
    in_place,  // through a handle of its own, after a replacement was refused
};

// The steps that take a `name` take it in the run's `folder`, the page's,
// held for the whole run.

// Opens an existing result for writing without cutting it (the name may lead
// to the page) and reports what it found. A FIFO is opened without waiting
// (nobody may read it) and then written as any file; a symbolic link is
// followed by the kernel, and its target's place looked for; a result another
// program holds for a moment (a lease, on Windows a sharing mode) is
// reported held, or its error says so, to be asked again.
void open_result(const Folder& folder, const char* name, Open_for purpose, Existing_result& found, Result_hold& hold);
// Readies an ordinary result opened for writing in any way to be written in
// place (Windows: opened again, sharing reading and writing only, as a run
// writing it in place holds it). 0, or the system error, and then the
// handle held is the one it was given.
System_error ready_in_place(const Folder& folder, const char* name, Existing_result& found, Result_hold& hold);
// Makes the missing result itself (a link's missing target under the name
// its chain ends in, or in its place), to be written in place; false if it
// cannot be made.
bool create_result(const Folder& folder, const char* name, Existing_result& made, Result_hold& hold);
// Lets a place that open_result held go; a plain name's place after.
void close_place(Result_place& place);

// The steps below take their names in `place`.
// Makes a new, empty file `name` that did not exist: for the user alone where
// `owner_only` (it is to replace a result, whose rights it gets last), else
// as any new file is made. 0, or the system error.
System_error create_new_file(const Result_place& place, const char* name, bool owner_only, File_handle& file);

struct Step_error {
    Write_step step = Write_step::create;
    System_error code = 0;
};
// Gives a written new file what the result it replaces keeps (POSIX: owner
// and group, extended attributes, last its rights). Code 0, or the step that
// failed and its system error.
Step_error give_kept(File_handle file, const Existing_result& replaced, File_handle replaced_handle);

enum class Replace_by {
    replacing,  // an old result stands there, closed: what the system keeps of it is kept
    moving,     // over whatever is there, or nothing
};
// Puts the closed new file `from` in the place of `to`, in one step, asked
// once. 0, or the system error.
System_error replace_result(const Result_place& place, const char* from, const char* to, Replace_by how);
// Removes the tool's own new file; where the folder keeps its files, empties
// it at least.
void remove_new_file(const Result_place& place, const char* name);

// Asks once, without waiting, for the lock that makes runs writing one result
// in place take turns; held until the file's handles are closed. 0, or the
// system error.
System_error try_lock(File_handle file);
// A second handle to an open file that keeps its lock once `file` is closed,
// so that a made file goes again before another run may take it for its
// own; 0 where the system has none.
File_handle lock_keeper(File_handle file);
// Reads the content of the ordinary result `handle` holds open under `name`: the very file the handle writes, never another that the name has
// come to lead to, from its start. False where it cannot be had whole (more
// than `room` bytes, or no way to read it).
bool read_old_content(const Folder& folder, const char* name, const Existing_result& found, File_handle handle,
                      uint8_t* into, uint32_t room, uint32_t& got);
// Sets an open file's access and modification times to now, which needs only
// the right to write it; false where the system refuses.
bool touch_file(File_handle file);
// Cuts an open file on disk to zero length. 0, or the system error (the file
// may be cut).
System_error cut_file(File_handle file);
// Where a write goes: an offset in a file on disk, or STREAM for a device or
// a FIFO, which has no offsets.
inline constexpr uint64_t STREAM = UINT64_MAX;
// Writes up to `count` bytes at `at`; `written` says how many. 0, or the I/O
// error number of the failure.
uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint64_t at, uint32_t& written);
// After an ordinary result is written in place: gives it back what writing
// took from it where the system lets the tool (POSIX: set-user-ID and
// set-group-ID bits).
void restore_after_write(File_handle file, const Kept_facts& kept);
// Flushes an open file to the disk. 0, or the I/O error number.
uint32_t flush_file(File_handle file);
// Closes a written file: 0, or the I/O error number of a failure the system
// reports only now (network and user-space file systems, quotas).
uint32_t close_written(File_handle file);
void close_file(File_handle file);
// Removes a result this run made, if made.made_name (or its name in the
// held place) still leads to it.
void remove_made(const Folder& folder, const Existing_result& made, const Result_hold& hold);

// Standard output's identity where it is an ordinary file; zero otherwise.
File_identity output_file_identity();
// The identity of the file an open handle holds; zero if the system cannot
// tell.
File_identity identity_of_handle(File_handle file);
// The identity of the file `name` leads to now (through links); zero if none.
File_identity identity_of_name(const Folder& folder, const char* name);

}  // namespace velmaro
