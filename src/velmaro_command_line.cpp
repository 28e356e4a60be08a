// Splitting a command line handed over as one text (as Windows does). Bytes
// are taken as they are: no character set, no escape character.
#include "velmaro.h"

namespace velmaro {

namespace {

constexpr uint8_t QUOTE = 0x22;

bool is_separator(uint8_t byte) { return byte >= 1 && byte <= 32; }

}  // namespace

bool next_word(const uint8_t* text, size_t length, size_t& pos, Short_string& word) {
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
        word.append(&byte, 1);
        ++pos;
    }
    return true;
}

Arguments split_command_line(const uint8_t* text, size_t length) {
    Arguments arguments;
    size_t pos = 0;
    Short_string word;
    if (!next_word(text, length, pos, word)) return arguments;  // no program name either
    while (next_word(text, length, pos, word)) {
        if (arguments.count == 0) arguments.first = word;
        ++arguments.count;
    }
    return arguments;
}

}  // namespace velmaro
