// The command-line shell: main flow, messages, the error stop, and the
// process services each platform provides.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "page_files.h"

namespace velmaro {

// A length byte and at most 255 bytes. Appending keeps the first 255 bytes
// and drops the rest without notice.
struct Short_string {
    uint8_t length = 0;
    uint8_t bytes[255] = {};

    void append(const void* text, size_t count) {
        const size_t room = sizeof bytes - length;
        if (count > room) count = room;
        memcpy(bytes + length, text, count);
        length = static_cast<uint8_t>(length + count);
    }
};

// A command-line word, whole: `length` counts every byte, and the first
// NAME_LIMIT + 1 of them are kept, enough to tell a name the platform cannot
// open from one it can.
struct Word {
    uint32_t length = 0;
    uint8_t bytes[NAME_LIMIT + 1] = {};

    uint32_t kept() const { return length < sizeof bytes ? length : static_cast<uint32_t>(sizeof bytes); }
    void append(uint8_t byte) {
        if (length < sizeof bytes) bytes[length] = byte;
        if (length < UINT32_MAX) ++length;
    }
    bool equals(const void* text, size_t count) const {
        return count == length && memcmp(bytes, text, count) == 0;
    }
};

// Takes the next word of a command line from `pos` on; false when none is
// left. Bytes 1..32 separate words, a double quote switches quoting and is
// dropped, two double quotes in a row are dropped without switching.
bool next_word(const uint8_t* text, size_t length, size_t& pos, Word& word);

struct Arguments {
    uint32_t count = 0;  // words after the program's own name
    Word first;          // the first of them, whole
};

// Splits a whole command line, program name first, as Windows hands it over.
// (Filled in place: a word is larger than a Windows stack page.)
void split_command_line(const uint8_t* text, size_t length, Arguments& arguments);

// The main flow; never returns.
[[noreturn]] void velmaro_main(const Arguments& arguments);

// Where the command-line argument stands in a message: bytes [begin, end).
// A terminal is shown those bytes as they arrived, not transcoded.
struct Argument_place {
    uint8_t begin = 0;
    uint8_t end = 0;
};

// The error stop: an empty line, the message, status 1.
[[noreturn]] void OWIBKA(const Short_string& message, Argument_place argument = {});

// --- provided by the platform file (velmaro_posix.cpp, velmaro_win32.cpp) ---

[[noreturn]] void end_process(uint32_t status);

}  // namespace velmaro
