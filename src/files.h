// What loading the page and writing the result share: file handles and
// identities, the name limits, the outcome of a step, and the I/O error
// numbers the tool gives itself.
#pragma once

#include <stdint.h>
#if !defined(_WIN32)
#include <fcntl.h>
#endif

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

// A folder in which steps name their files, held so that a folder link
// turned or a folder moved meanwhile never redirects a step. POSIX: a
// descriptor held open (the working folder where none is). Windows: a handle
// held open without delete sharing, so nobody moves or removes the folder,
// and the final name it reached, through any links, in which every step
// names its files whole.
#if defined(_WIN32)
struct Folder {
    void* handle = nullptr;
    const wchar_t* path = nullptr;  // "\\?\C:\folder", as the system gave it
};
#else
struct Folder {
    int fd = AT_FDCWD;
};
#endif

}  // namespace velmaro
