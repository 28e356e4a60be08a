// Splitting a command line handed over as one text (as Windows does). Bytes
// are taken as they are: no character set, no escape character.
#include "command_line.h"

namespace velmaro {

namespace {

constexpr uint8_t QUOTE = 0x22;

bool is_separator(uint8_t byte) { return byte >= 1 && byte <= 32; }

}  // namespace

bool next_word(const uint8_t* text, size_t length, size_t& pos, Word& word) {
    while (pos < length && is_separator(text[pos])) ++pos;
    if (pos >= length) return false;

    word.length = 0;
    bool quoting = false;
    while (pos < length) {
        const uint8_t byte = text[pos];
        if (byte == QUOTE) {
            if (pos + 1 < length && text[pos + 1] == QUOTE) {
                pos += 2;  // a pair is dropped and leaves quoting as it was
            } else {
                quoting = !quoting;
                ++pos;
            }
            continue;
        }
        if (!quoting && is_separator(byte)) break;
        word.append(byte);
        ++pos;
    }
    return true;
}

void split_command_line(const uint8_t* text, size_t length, Arguments& arguments) {
    arguments.count = 0;
    arguments.first.length = 0;
    size_t pos = 0;
    // The program's name, then the first argument straight into place; later
    // words are only counted.
    static Word rest;
    if (!next_word(text, length, pos, rest)) return;  // no program name either
    if (!next_word(text, length, pos, arguments.first)) return;
    arguments.count = 1;
    while (next_word(text, length, pos, rest)) ++arguments.count;
}

}  // namespace velmaro
