// Writing a line in pieces, the transcoding for a UTF-8 terminal, and the
// rules that decide what the console gets.
#include "console.h"

#include <stddef.h>
#include <string.h>

namespace velmaro {

namespace {

// Code page 866 from 0x80 on, as Unicode code points.
constexpr uint16_t CP866_HIGH[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 88
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 98
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // E8
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // F8
};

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

// One code page 866 byte in UTF-8.
uint32_t to_utf8(uint8_t byte, uint8_t (&utf8)[3]) {
    const uint32_t c = byte < 0x80 ? byte : CP866_HIGH[byte - 0x80];
    if (c < 0x80) {
        utf8[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        utf8[0] = static_cast<uint8_t>(0xC0 | c >> 6);
        utf8[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    utf8[0] = static_cast<uint8_t>(0xE0 | c >> 12);
    utf8[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
    utf8[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
}

// The length of the control character at text[at] that a UTF-8 terminal
// would act on, or 0: a C0 control or DEL (one byte), or a C1 control in UTF-8
// (C2 80 to C2 9F; the Linux console takes U+009B as CSI, as ESC [).
uint32_t utf8_control_length(const uint8_t* text, uint32_t at, uint32_t end) {
    if (text[at] < 0x20 || text[at] == 0x7F) return 1;
    if (text[at] == 0xC2 && at + 1 < end && text[at + 1] >= 0x80 && text[at + 1] <= 0x9F) return 2;
    return 0;
}

// A terminal in a single-byte locale: C0 controls, DEL, and 0x80 to 0x9F,
// which are the C1 controls of the ISO 8859 sets and of an eight-bit terminal
// (0x9B is CSI there).
bool is_single_byte_control(uint8_t byte) { return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F); }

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

bool same_ignoring_case(const char* text, size_t length, const char* lower) {
    for (size_t i = 0; i < length; ++i, ++lower) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != *lower) return false;
    }
    return *lower == '\0';
}

// The first `byte` in `text` from `from` on, or its terminating zero.
const char* find(const char* from, char byte) {
    while (*from && *from != byte) ++from;
    return from;
}

}  // namespace

bool write_line(const Console_line& line, Console_form form, Console_write write) {
    static constexpr uint8_t SHOWN_FOR_CONTROL = '?';
    static constexpr uint8_t CR_LF[] = {0x0D, 0x0A};
    Pieces pieces(write);
    if (form == Console_form::cp866) {
        if (!pieces.add(line.bytes, line.count)) return false;
    } else if (form == Console_form::terminal) {
        for (uint32_t i = 0; i < line.count; ++i) {
            const bool hidden = i >= line.argument_begin && i < line.argument_end && is_single_byte_control(line.bytes[i]);
            if (!pieces.add(hidden ? &SHOWN_FOR_CONTROL : line.bytes + i, 1)) return false;
        }
    } else {
        for (uint32_t i = 0; i < line.count;) {
            bool written;
            if (i >= line.argument_begin && i < line.argument_end) {
                // The argument is already in the terminal's encoding.
                const uint32_t control = utf8_control_length(line.bytes, i, line.argument_end);
                written = control ? pieces.add(&SHOWN_FOR_CONTROL, 1) : pieces.add(line.bytes + i, 1);
                i += control ? control : 1;
            } else {
                uint8_t utf8[3];
                written = pieces.add(utf8, to_utf8(line.bytes[i], utf8));
                ++i;
            }
            if (!written) return false;
        }
    }
    return pieces.add(CR_LF, sizeof CR_LF) && pieces.flush();
}

bool locale_is_utf8(const char* const* environment) {
    static const char* const NAMES[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    if (!environment) return false;
    for (const char* name : NAMES) {
        const char* value = value_of(environment, name);
        if (!value || !*value) continue;
        // language_territory.charset@modifier; a value without a dot is
        // taken as the character set itself.
        const char* dot = find(value, '.');
        const char* charset = *dot ? dot + 1 : value;
        const size_t length = static_cast<size_t>(find(charset, '@') - charset);
        return same_ignoring_case(charset, length, "utf-8") || same_ignoring_case(charset, length, "utf8");
    }
    return false;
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
            units[filled++] = byte < 0x80 ? byte : CP866_HIGH[byte - 0x80];
        }
    }
    units[filled++] = 0x0D;
    units[filled++] = 0x0A;
    return filled;
}

}  // namespace velmaro
