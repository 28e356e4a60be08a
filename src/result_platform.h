// The steps of writing a result that each platform carries out
// (result_posix.cpp, result_win32.cpp). Each does one thing with what it is
// given and says what it learned; result_write.cpp decides what comes next.
#pragma once

#include <stdint.h>

#include "files.h"
#include "waits.h"

#if defined(_WIN32)
#include "result_win32.h"
#else
#include "result_posix.h"
#endif

namespace velmaro {

// An error number that means "not here, write in place instead": a folder
// that takes no new file, an owner or attribute that cannot be kept, a
// rename the system refuses for the place.
inline constexpr uint32_t NOT_HERE = UINT32_MAX;
// The new file's name is taken already.
inline constexpr uint32_t NAME_TAKEN = UINT32_MAX - 1;
// The file may not be cut (an append-only or sealed file, one another program
// has mapped): nothing was cut.
inline constexpr uint32_t CUT_REFUSED = UINT32_MAX - 2;

enum class Result_found {
    refused,      // cannot be written: io_error says why
    missing,      // no file of that name
    replaceable,  // an ordinary file with one name
    in_place,     // anything else: written through `handle`
    held,         // kept out past the wait: io_error says how
};

// A name that leads to a file this run made, long enough for any name the
// platform follows.
inline constexpr uint32_t MADE_NAME_SIZE = RESULT_NAME_SIZE;

struct Existing_result {
    File_handle handle = 0;   // open for writing (and reading on Windows), not cut
    File_identity identity;
    bool ordinary = false;    // a file on disk, which can be cut and flushed
    uint64_t size = 0;        // an ordinary file's size when it was opened
    Kept_facts kept;          // what a replacement must carry over
    // Made by this run (a link's missing target): removed if the write fails.
    bool made = false;
    char made_name[MADE_NAME_SIZE];  // a name that leads to it; a link chain's end
    // Where a replacement is made, and the name in it that it takes the
    // place of: a link's target, whose folder is held; null for the result's
    // own name. The flow lets the place go (close_place).
    Result_place place;
    const char* place_name = nullptr;
    bool locked = false;      // this run holds the in-place writers' lock
    uint32_t io_error = 0;    // why it was refused or held

    // As before any open; the made name's bytes are left, unread. A place
    // held must have been let go.

    void clear() {
        handle = 0;
        identity = {};
        ordinary = false;
        size = 0;
        kept = {};
        made = false;
        made_name[0] = '\0';
        place = {};
        place_name = nullptr;
        locked = false;
        io_error = 0;
    }
};

// Why writing the result is opened.
enum class Open_for {
    writing,   // any way: the result's kind says how
    in_place,  // through a handle of its own, after a replacement was refused
};

// Opens an existing result for writing without cutting it, and says how it
// is to be written. A symbolic link stays: its target is the result, replaced
// in `place` (a missing one made there) where that is found safely. Refused:
// anything that does not open for writing (a directory, a FIFO nobody reads,
// a device on Windows), and an existing file the user keeps (one without any
// write permission bit, or read-only on Windows), whoever runs the tool. A FIFO with a reader is opened without
// waiting; a result another program holds for a moment (a lease, on Windows a
// sharing mode) is waited for within what is left of `wait`, and `held` past
// it.
Result_found open_result(const char* name, Open_for purpose, Wait& wait, Existing_result& existing);
// Makes the missing result itself (a link's missing target in its place), to
// be written in place, within what is left of `wait`; false if it cannot be
// made.
bool create_result(const char* name, Wait& wait, Existing_result& existing);

// Lets a place that open_result held go; it is a plain name's place after.
void close_place(Result_place& place);

// The steps below take their names in `place`.
// Makes a new, empty file `name` that did not exist: for the user alone where
// `owner_only` (it is to replace a result, whose rights it gets last), else
// as any new file is made. 0, NAME_TAKEN, NOT_HERE when the folder takes no
// new file (or the name would be too long), or the I/O error number.
uint32_t create_new_file(const Result_place& place, const char* name, bool owner_only, File_handle& file);
// Readies a written new file to take the result's place: gives it what the
// result it replaces keeps (POSIX: owner and group, extended attributes, last
// its rights), where there is one, then flushes it to the disk. 0, NOT_HERE
// where something cannot be given, or the I/O error number.
uint32_t finish_new_file(File_handle file, const Existing_result* replaced);

struct Replace_outcome {
    uint32_t io_error = 0;  // 0, NOT_HERE, or the I/O error number
    // The old result is gone already and the new file is all there is of
    // it: it must stay, whatever the error (Windows).
    bool new_file_stays = false;
};
// Puts the closed new file `from` in the place of `to`, in one step;
// `replacing` where an old result stands there, closed too.
Replace_outcome replace_result(const Result_place& place, const char* from, const char* to, bool replacing,
                               Wait& wait);
// Removes the tool's own new file; where the folder keeps its files, empties
// it at least.
void remove_new_file(const Result_place& place, const char* name);

// Makes runs that write one result in place take turns: waits, within
// `wait`, for another holder of the result. 0 once this run holds it (or the
// file system has no locks), else the I/O error number: the result is then
// left as it was.
uint32_t lock_in_place(const Existing_result& existing, Wait& wait);
// Reads the content of the ordinary result `existing.handle` holds open under
// `name`: the very file the handle writes, never another that the name has
// come to lead to. False where it cannot be had whole (more than `room`
// bytes, or no way to read it).
bool read_old_content(const char* name, const Existing_result& existing, uint8_t* into, uint32_t room, uint32_t& got);
// Sets an open file's access and modification times to now, which needs only
// the right to write it; false where the system refuses.
bool touch_file(File_handle file);
// Cuts an open file on disk to zero length and puts its position at the
// start. 0, CUT_REFUSED, or the I/O error number (the file may be cut).
uint32_t cut_file(File_handle file);
// Writes up to `count` bytes; `written` says how many. 0, or the I/O error
// number of the failure.
uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written);
// After an ordinary result is written in place: gives it back what writing
// took from it where the system lets the tool (POSIX: set-user-ID and
// set-group-ID bits), and flushes it, so that a late error shows here. 0, or
// the I/O error number.
uint32_t finish_in_place(File_handle file, const Kept_facts& kept);
// Flushes an open file to the disk. 0, or the I/O error number.
uint32_t flush_file(File_handle file);
// Closes a written file: 0, or the I/O error number of a failure the system
// reports only now (network and user-space file systems, quotas).
uint32_t close_written(File_handle file);
void close_file(File_handle file);
// Removes a result this run made, if existing.made_name still leads to it.
void remove_made(const Existing_result& existing);

// Standard output's identity where it is an ordinary file; zero otherwise.
File_identity output_file_identity();
// The identity of the file `name` leads to (through links); zero if none.
File_identity identity_of_name(const char* name);

}  // namespace velmaro
