// The command-line shell: main flow, messages, the error stop and the
// runtime stop, and the console and process services each platform provides.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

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
    bool equals(const void* text, size_t count) const {
        return count == length && memcmp(bytes, text, count) == 0;
    }
};

// Takes the next word of a command line from `pos` on; false when none is
// left. Bytes 1..32 separate words, a double quote switches quoting and is
// dropped, two double quotes in a row are dropped without switching.
bool next_word(const uint8_t* text, size_t length, size_t& pos, Short_string& word);

struct Arguments {
    uint32_t count = 0;    // words after the program's own name
    Short_string first;    // the first of them, cut to 255 bytes
};

// Splits a whole command line, program name first, as Windows hands it over.
Arguments split_command_line(const uint8_t* text, size_t length);

// On a Windows console with one of these output code pages a write reports
// characters rather than bytes, so a short count is no failure there.
bool console_counts_characters(uint32_t code_page);

// The main flow; never returns.
[[noreturn]] void velmaro_main(const Arguments& arguments);

// The error stop: an empty line, the message, status 1.
[[noreturn]] void OWIBKA(const Short_string& message);

// Ends the run after a failed file or console operation the program does not
// test itself, with a report that locates it and `number` as the status.
[[noreturn]] void runtime_stop(uint32_t number);

// --- provided by the platform file (velmaro_posix.cpp, velmaro_win32.cpp) ---

// Hands bytes to standard output; false unless all were stored.
bool console_write(const uint8_t* bytes, uint32_t count);
[[noreturn]] void end_process(uint32_t status);
// The address code offsets in the runtime stop's report are taken from.
uintptr_t image_base();

}  // namespace velmaro
