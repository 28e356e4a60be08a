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
// page is left zero.
File_outcome load_page(const char* name, Page& page);

// Creates (or replaces) the result file and writes A_OUT[0..S_OUT] into it.
// A result that cannot be written completely is removed again.
File_outcome write_result(const char* name, const Result& result);

// Windows system error code to I/O error number.
uint32_t io_error_from_windows(uint32_t code);

// --- provided by the platform file (page_files_posix.cpp, page_files_win32.cpp) ---

using File_handle = intptr_t;

// Opens an existing page for reading only; false for anything that is not a
// readable file, a directory included. `whole_reads` tells that a read which
// delivers less than asked has reached the end (a file on disk, not a pipe).
bool open_page(const char* name, File_handle& file, bool& whole_reads);
// Creates the result, replacing an existing file; false if it cannot be.
bool create_result(const char* name, File_handle& file);
// Reads up to `count` bytes; `got` is 0 at the end of the file. False on failure.
bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got);
// Writes up to `count` bytes; `written` says how many. 0, or the I/O error
// number of the failure.
uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written);
void close_file(File_handle file);
void remove_file(const char* name);

}  // namespace velmaro
