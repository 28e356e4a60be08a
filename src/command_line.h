// The command line: its words, split as Windows hands the line over whole,
// and the one argument the tool takes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "files.h"

namespace velmaro {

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

// The argument that asks for the help.
inline constexpr uint8_t HELP_SWITCH[] = {'-', '?'};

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

}  // namespace velmaro
