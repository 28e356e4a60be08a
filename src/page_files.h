// Loading the page and writing the result file.
#pragma once

#include <stdint.h>

#include "converter.h"

namespace velmaro {

// I/O error numbers the tool gives itself, on every platform.
inline constexpr uint32_t READ_FAILED = 100;  // any failed read of the page
inline constexpr uint32_t DISK_FULL = 101;    // a full disk or quota

// The longest file name the platform opens, without its terminating zero; a
// longer argument names no page.
inline constexpr uint32_t NAME_LIMIT = 4095;
// The result name: the page's name with ".php" appended, NUL-terminated.
inline constexpr uint32_t RESULT_NAME_SIZE = NAME_LIMIT + 4 + 1;

enum class File_step {
    ok,
    cannot_open,    // the page could not be opened
    empty,          // the page holds no byte
    too_long,       // the page holds more than PAGE_LIMIT bytes
    cannot_create,  // the result could not be created
    output_taken,   // standard output is the page or the result
    failed,         // a read or write failed after the open: io_error says how
};

struct File_outcome {
    File_step step = File_step::ok;
    uint32_t io_error = 0;
};

// Reads the whole page into page.A_IN and sets page.S_IN; the byte after the
// page is left zero. The page's identity is kept for the checks below; on
// Linux the page itself stays open until write_result has compared the
// result with it.
File_outcome load_page(const char* name, Page& page);

// True when standard output is an ordinary file that is the page last loaded
// or the file `result_name` leads to: the tool would write its report into a
// file it reads or writes. Pipes, terminals and devices are never compared.
bool output_is_page_or_result(const char* result_name);

// Writes A_OUT[0..S_OUT] as the result `name`. Nothing is cut or made before
// the existing result has opened for writing and is known to be neither the
// page nor standard output. A missing result, or an ordinary file with one
// name, is replaced in one step: written whole into a new file beside it, then
// renamed over it. Anything else (a link, a file with several names, a device,
// a FIFO, a folder that takes no new file) is written in place, with the
// result locked. A failure leaves the old result as it was: in place, its old
// content is written back (cut to nothing where it could not be read); only
// the tool's own new file is ever removed.
File_outcome write_result(const char* name, const Result& result);

// The name of the new file beside `result_name`, try `attempt`: the folder
// part of `result_name`, then ".velmaro." and six characters from `seed`.
inline constexpr uint32_t NEW_NAME_TAIL = 15;  // ".velmaro.XXXXXX"
inline constexpr uint32_t NEW_NAME_SIZE = RESULT_NAME_SIZE + NEW_NAME_TAIL;
void new_file_name(const char* result_name, uint32_t seed, uint32_t attempt, char (&into)[NEW_NAME_SIZE]);

// Windows system error code to I/O error number.
uint32_t io_error_from_windows(uint32_t code);

// --- provided by the platform file (page_files_posix.cpp, page_files_win32.cpp) ---

using File_handle = intptr_t;

// Which file a handle or name leads to: device and inode on POSIX, volume
// serial and file index on Windows. Zero where the system cannot tell.
struct File_identity {
    uint64_t volume = 0;
    uint64_t index = 0;
    // The system told the file but not its volume (Wine, for an inherited
    // handle): it matches that file on any volume.
    bool any_volume = false;

    bool known() const { return volume != 0 || index != 0; }
};

// Whether two identities may be the same file; two the system cannot tell
// apart count as the same.
inline bool same_file(const File_identity& a, const File_identity& b) {
    return a.index == b.index && (a.volume == b.volume || a.any_volume || b.any_volume);
}

struct Opened_page {
    File_handle handle = 0;
    File_identity identity;
    // The size of a file on disk; 0 where none is known (a pipe, a device, or
    // a file the system makes up as it is read, like those in /proc).
    uint64_t size = 0;
};

// Opens an existing page for reading only; false for anything that is not a
// readable file, a directory included (and a device on Windows).
bool open_page(const char* name, Opened_page& page);
// Reads up to `count` bytes; `got` is 0 at the end of the file. False on failure.
bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got);

// Standard output's identity where it is an ordinary file; zero otherwise.
File_identity output_file_identity();
// The identity of the file `name` leads to (through links); zero if none.
File_identity identity_of_name(const char* name);

// A platform error number that means "not here, write in place instead": a
// folder that takes no new file, an owner that cannot be kept, a rename the
// system refuses for the place.
inline constexpr uint32_t NOT_HERE = UINT32_MAX;
// The new file's name is taken already.
inline constexpr uint32_t NAME_TAKEN = UINT32_MAX - 1;

enum class Result_found {
    refused,      // cannot be written: the cannot-create message
    missing,      // no file of that name: made new, in one step
    replaceable,  // an ordinary file with one name: replaced in one step
    in_place,     // anything else: written through `handle`
    held,         // kept out past the wait: the runtime stop with `io_error`
};

struct Existing_result {
    File_handle handle = 0;  // open for writing, not cut
    File_identity identity;
    bool ordinary = false;   // a file on disk, which can be cut and flushed
    uint64_t size = 0;       // an ordinary file's size when it was opened
    uint32_t io_error = 0;   // why it is held
    bool made = false;       // made by this run (through a link to nowhere): removed if the write fails
    // What a replacement keeps of it (POSIX: rights, owner and group).
    uint32_t mode = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
};

// Opens an existing result for writing without cutting it, and says how it
// is to be written. Refused: anything that does not open for writing (a
// directory, a FIFO nobody reads, a device on Windows), and an existing file
// the user keeps (one without any write permission bit, or read-only on
// Windows), whoever runs the tool. A FIFO with a reader is opened without
// waiting; a result another program holds for a moment (a lease, on Windows a
// sharing mode) is waited for, within bounds, and `held` past them.
Result_found open_result(const char* name, Existing_result& existing);
// Makes a new, empty file `name` that did not exist: for the user alone where
// `owner_only` (it is to replace a result, whose rights it gets last), else
// as any new file is made. 0, NAME_TAKEN, NOT_HERE when the folder takes no
// new file (or the name would be too long), or the I/O error number.
uint32_t create_new_file(const char* name, bool owner_only, File_handle& file);
// Makes the missing result itself, to be written in place; false if it
// cannot be made.
bool create_result(const char* name, Existing_result& existing);
// Gives a new file what the result it replaces must keep (POSIX: its owner
// and group, its extended attributes, last its rights). 0, NOT_HERE where
// one cannot be given, or the I/O error number.
uint32_t keep_attributes(File_handle file, const Existing_result& existing);
// Puts the new file `from` in the place of `to`, in one step. `existing` is
// the result it replaces, or null if there was none; on Windows its handle is
// closed for that and opened again when the place refuses. 0, NOT_HERE, or
// the I/O error number.
uint32_t replace_result(const char* from, const char* to, Existing_result* existing);
// Cuts an open file on disk to zero length and puts its position at the
// start. 0, or the I/O error number.
uint32_t cut_file(File_handle file);
// Sets an open file's access and modification times to now, which needs only
// the right to write it; false where the system refuses.
bool touch_file(File_handle file);
// Makes runs that write one result in place take turns: waits, within
// bounds, for another holder of the result. 0 once this run holds it (or the
// file system has no locks), else the I/O error number: the result is then
// left as it was.
uint32_t lock_in_place(const Existing_result& existing);
// Reads the content of the ordinary result `existing.handle` holds open under
// `name`: the very file the handle writes, never another that the name has
// come to lead to. False where it cannot be had whole (more than `room`
// bytes, or no way to read it).
bool read_old_content(const char* name, const Existing_result& existing, uint8_t* into, uint32_t room, uint32_t& got);
// A number for the new file's name that differs from run to run and that
// nobody can foretell.
uint32_t new_name_seed();
// Writes up to `count` bytes; `written` says how many. 0, or the I/O error
// number of the failure.
uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written);
// Hands what was written to the disk, so that a late error shows here. 0, or
// the I/O error number.
uint32_t flush_file(File_handle file);
// Closes a written file: 0, or the I/O error number of a failure the system
// reports only now (network and user-space file systems, quotas).
uint32_t close_written(File_handle file);
void close_file(File_handle file);
// Removes the tool's own new file; where the folder keeps its files, empties
// it at least. On Windows a new file that is all that is left of the result
// (its replacement refused after the old result was moved away) stays.
void remove_file(const char* name);
// Removes a result this run made, which `name` leads to (through a link).
void remove_made(const char* name, const Existing_result& existing);
// Gives a result written in place back what writing took from it, where the
// system lets the tool.
void restore_rights(File_handle file, const Existing_result& existing);

}  // namespace velmaro
