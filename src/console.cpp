// Writing a line in pieces, in the form its console wants, and the rules
// that decide that form.
#include "console.h"

#include <stddef.h>
#include <string.h>

#include "console_charsets.h"

namespace velmaro {

namespace {

// Fills pieces of 256 bytes and hands each over as soon as it is full.
struct Pieces {
    explicit Pieces(Console_write to) : write(to) {}

    Console_write write;
    uint8_t piece[256];
    uint32_t filled = 0;

    bool add(const uint8_t* bytes, uint32_t count) {
        while (count > 0) {
            const uint32_t room = static_cast<uint32_t>(sizeof piece) - filled;
            const uint32_t taken = count < room ? count : room;
            memcpy(piece + filled, bytes, taken);
            filled += taken;
            bytes += taken;
            count -= taken;
            if (filled == sizeof piece && !flush()) return false;
        }
        return true;
    }
    bool flush() {
        const uint32_t count = filled;
        filled = 0;
        return count == 0 || write(piece, count);
    }
};

// Plain loops rather than the C library's string functions: velmaro.exe
// links no C library.
const char* value_of(const char* const* environment, const char* name) {
    for (; *environment; ++environment) {
        const char* entry = *environment;
        const char* wanted = name;
        while (*wanted && *entry == *wanted) {
            ++entry;
            ++wanted;
        }
        if (!*wanted && *entry == '=') return entry + 1;
    }
    return nullptr;
}

bool same_as(const char* text, size_t length, const char* word) {
    for (size_t i = 0; i < length; ++i, ++word)
        if (text[i] != *word) return false;
    return *word == '\0';
}

// A character set's name as C libraries spell it: any case, with or without
// '-' and '_' ("KOI8-R", "koi8r", "ISO_8859-5", "iso88595").
bool same_character_set(const char* text, size_t length, const char* plain_lower) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '-' || text[i] == '_') continue;
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != *plain_lower++) return false;
    }
    return *plain_lower == '\0';
}

// The first `byte` in [from, to), or `to`.
const char* find(const char* from, const char* to, char byte) {
    while (from != to && *from != byte) ++from;
    return from;
}

const char* end_of(const char* text) {
    while (*text) ++text;
    return text;
}

}  // namespace

bool write_line(const Console_line& line, Console_form form, Console_write write) {
    static constexpr uint8_t SHOWN_FOR_CONTROL = '?';
    static constexpr uint8_t CR_LF[] = {0x0D, 0x0A};
    Pieces pieces(write);
    if (form == Console_form::cp866) return pieces.add(line.bytes, line.count) && pieces.add(CR_LF, sizeof CR_LF) && pieces.flush();
    // A cut may have ended the line inside the argument.
    const uint32_t argument_end = line.argument_end < line.count ? line.argument_end : line.count;
    for (uint32_t i = 0; i < line.count;) {
        bool written;
        if (i >= line.argument_begin && i < argument_end) {
            // The argument is already in the terminal's character set.
            if (form == Console_form::utf8) {
                const uint32_t length = utf8_character_length(line.bytes, i, argument_end);
                const bool shown = length > 0 && !is_utf8_control(line.bytes + i, length);
                written = shown ? pieces.add(line.bytes + i, length) : pieces.add(&SHOWN_FOR_CONTROL, 1);
                i += length ? length : 1;
            } else {
                written = pieces.add(is_eight_bit_control(line.bytes[i], form) ? &SHOWN_FOR_CONTROL : line.bytes + i, 1);
                ++i;
            }
        } else {
            uint8_t made[3];
            written = pieces.add(made, text_character(line.bytes[i], form, made));
            ++i;
        }
        if (!written) return false;
    }
    return pieces.add(CR_LF, sizeof CR_LF) && pieces.flush();
}

Console_form terminal_form(const char* const* environment) {
    static const char* const NAMES[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    struct Character_set {
        const char* name;
        Console_form form;
    };
    static const Character_set SETS[] = {
        {"utf8", Console_form::utf8},         {"koi8r", Console_form::koi8_r},
        {"koi8u", Console_form::koi8_u},      {"cp1251", Console_form::cp1251},
        {"windows1251", Console_form::cp1251}, {"iso88595", Console_form::iso_8859_5},
        {"cp866", Console_form::cp866_terminal}, {"ibm866", Console_form::cp866_terminal},
    };
    const char* value = nullptr;
    for (const char* name : NAMES) {
        value = environment ? value_of(environment, name) : nullptr;
        if (value && *value) break;
        value = nullptr;
    }
    // No locale, C and POSIX are plain ASCII and say nothing of the
    // terminal: the terminals of today are UTF-8.
    if (!value) return Console_form::utf8;
    // language_territory.charset@modifier
    const char* end = find(value, end_of(value), '@');
    const char* dot = find(value, end, '.');
    const size_t language = static_cast<size_t>(dot - value);
    if (same_as(value, language, "C") || same_as(value, language, "POSIX")) return Console_form::utf8;
    // A value without a dot is taken as the character set itself.
    const char* charset = dot != end ? dot + 1 : value;
    for (const Character_set& set : SETS)
        if (same_character_set(charset, static_cast<size_t>(end - charset), set.name)) return set.form;
    return Console_form::latin;
}

uint32_t compose_utf16(const Console_line& line, Console_decode decode, uint16_t (&units)[CONSOLE_LINE_UNITS]) {
    static constexpr uint16_t SHOWN_FOR_CONTROL = '?';
    constexpr uint32_t text_room = CONSOLE_LINE_UNITS - 2;  // CR LF always fit
    uint32_t filled = 0;
    for (uint32_t i = 0; i < line.count && filled < text_room;) {
        if (i == line.argument_begin && i < line.argument_end) {
            const uint32_t end = line.argument_end < line.count ? line.argument_end : line.count;
            uint32_t made = decode(line.bytes + i, end - i, units + filled, text_room - filled);
            if (made > text_room - filled) made = text_room - filled;
            for (uint32_t k = filled; k < filled + made; ++k) {
                const uint16_t c = units[k];
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) units[k] = SHOWN_FOR_CONTROL;
            }
            filled += made;
            i = end;
        } else {
            const uint8_t byte = line.bytes[i++];
            units[filled++] = cp866_code_point(byte);
        }
    }
    units[filled++] = 0x0D;
    units[filled++] = 0x0A;
    return filled;
}

}  // namespace velmaro
