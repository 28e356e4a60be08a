// Loading the page and writing the result file.
#pragma once

#include <stdint.h>

#include "converter.h"

namespace velmaro {

// I/O error numbers the tool gives itself, on every platform.
inline constexpr uint32_t READ_FAILED = 100;  // any failed read of the page
inline constexpr uint32_t DISK_FULL = 101;

// The result name is the whole argument with ".php" appended, never cut, and
// NUL-terminated for the file services.
inline constexpr uint32_t NAME_SIZE = 255 + 4 + 1;

enum class File_step {
    ok,
    cannot_open,    // the page could not be opened
    empty,          // the page holds no byte
    too_long,       // the page holds more than PAGE_LIMIT bytes
    cannot_create,  // the result could not be created
    failed,         // a read or write failed after the open: io_error says how
};

struct File_outcome {
    File_step step = File_step::ok;
    uint32_t io_error = 0;
};

// Reads the whole page into page.A_IN and sets page.S_IN; the byte after the
// page is left zero. The page's identity is kept for write_result.
File_outcome load_page(const char* name, Page& page);

// Writes A_OUT[0..S_OUT] into the result file, created if missing. A result
// that is the page last loaded (through a link) is refused before anything is
// cut. When a write fails, the file is cut back to zero length, and its name
// is removed unless it is a symbolic link or now names another file.
File_outcome write_result(const char* name, const Result& result);

// Windows system error code to I/O error number.
uint32_t io_error_from_windows(uint32_t code);

// --- provided by the platform file (page_files_posix.cpp, page_files_win32.cpp) ---

using File_handle = intptr_t;

// Which file a handle or name leads to: device and inode on POSIX, volume
// serial and file index on Windows. Zero where the system cannot tell.
struct File_identity {
    uint64_t volume = 0;
    uint64_t index = 0;

    bool operator==(const File_identity&) const = default;
};

struct Opened_page {
    File_handle handle = 0;
    File_identity identity;
    // The size of a file on disk; 0 where none is known (a pipe, a device, or
    // a file the system makes up as it is read, like those in /proc).
    uint64_t size = 0;
};

// Opens an existing page for reading only; false for anything that is not a
// readable file, a directory included.
bool open_page(const char* name, Opened_page& page);
// Opens the result for writing, creating it if missing, without cutting it.
// False if it cannot be opened or is an existing file the user keeps (one
// without any write permission bit, or read-only on Windows), whoever runs
// the tool.
bool open_result(const char* name, File_handle& file, File_identity& identity);
// Cuts an open file to zero length; true for a file that has no length (a
// device). False on failure.
bool cut_file(File_handle file);
// Reads up to `count` bytes; `got` is 0 at the end of the file. False on failure.
bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got);
// Writes up to `count` bytes; `written` says how many. 0, or the I/O error
// number of the failure.
uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written);
void close_file(File_handle file);
// Removes `name` if it names the file `written` and is not a symbolic link.
void remove_result(const char* name, const File_identity& written);

}  // namespace velmaro
