// Loading the page: its whole content into the page buffer, read as plain
// bytes, and its identity kept, so that no result and no standard output is
// ever the page.
#pragma once

#include <stdint.h>

#include "converter.h"
#include "files.h"

namespace velmaro {

// The page a run loaded, which no result may be.
struct Loaded_page {
    bool loaded = false;  // a page was opened
    File_identity identity;
    bool held = false;    // still open, through `handle`, until release_page
    File_handle handle = 0;
};

// Reads the whole page into page.A_IN and sets page.S_IN; the byte after the
// page is left zero. `loaded` tells what was opened. Where the platform lets
// a held page keep its identity (POSIX), the page stays open until
// release_page.
// `name` is taken in `folder`.
File_outcome load_page(const Folder& folder, const char* name, Page& page, Loaded_page& loaded);

// Lets the page go once the result is known not to be it.
void release_page(Loaded_page& loaded);

// --- provided by the platform file (page_load_posix.cpp, page_load_win32.cpp) ---

struct Opened_page {
    File_handle handle = 0;
    File_identity identity;
    // The size of a file on disk; 0 where none is known (a pipe, a device, or
    // a file the system makes up as it is read, like those in /proc).
    uint64_t size = 0;
};

// Opens an existing page for reading only; false for anything that is not a
// readable file, a directory included (and a device on Windows).
bool open_page(const Folder& folder, const char* name, Opened_page& page);
// Reads up to `count` bytes; `got` is 0 at the end of the file. False on failure.
bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got);
void close_page(File_handle file);
// Whether a page held open keeps its identity without keeping the result out:
// on POSIX it does, and its inode number cannot pass to another file while it
// is open; on Windows an open page would refuse the result's open when the two
// are one file.
bool hold_page_until_compared();

}  // namespace velmaro
