// Writing a line in pieces, the transcoding for each kind of terminal, and
// the rules that decide what the console gets.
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

// Windows-1251 from 0x80 on (0x98 is unassigned).
constexpr uint16_t CP1251_HIGH[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// KOI8-R from 0xA0 on. Its 0x80 to 0x9F (box drawing) are left out: an
// eight-bit terminal takes them as C1 controls.
constexpr uint16_t KOI8_R_HIGH[128] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 80
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 88
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 90
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 98
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,  // A0
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,  // A8
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,  // B0
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,  // B8
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,  // C0
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,  // C8
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,  // D0
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,  // D8
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,  // E0
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,  // E8
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,  // F0
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,  // F8
};

// KOI8-U: KOI8-R with eight Ukrainian letters in place of box drawing.
constexpr uint16_t KOI8_U_HIGH[128] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 80
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 88
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 90
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 98
    0x2550, 0x2551, 0x2552, 0x0451, 0x0454, 0x2554, 0x0456, 0x0457,  // A0
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x0491, 0x255D, 0x255E,  // A8
    0x255F, 0x2560, 0x2561, 0x0401, 0x0404, 0x2563, 0x0406, 0x0407,  // B0
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x0490, 0x256C, 0x00A9,  // B8
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,  // C0
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,  // C8
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,  // D0
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,  // D8
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,  // E0
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,  // E8
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,  // F0
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,  // F8
};

// ISO 8859-5 from 0xA0 on; 0x80 to 0x9F are its C1 controls.
constexpr uint16_t ISO_8859_5_HIGH[128] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 80
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 88
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 90
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 98
    0x00A0, 0x0401, 0x0402, 0x0403, 0x0404, 0x0405, 0x0406, 0x0407,  // A0
    0x0408, 0x0409, 0x040A, 0x040B, 0x040C, 0x00AD, 0x040E, 0x040F,  // A8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // B0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // B8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // C0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // C8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // D0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // D8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // E8
    0x2116, 0x0451, 0x0452, 0x0453, 0x0454, 0x0455, 0x0456, 0x0457,  // F0
    0x0458, 0x0459, 0x045A, 0x045B, 0x045C, 0x00A7, 0x045E, 0x045F,  // F8
};

// A code page 866 byte in a Cyrillic eight-bit set, from 0x80 on; '?' where
// the set has no such character.
struct Byte_table {
    uint8_t bytes[128];
};

consteval Byte_table from_cp866(const uint16_t (&high)[128]) {
    Byte_table table{};
    for (int byte = 0; byte < 128; ++byte) {
        table.bytes[byte] = '?';
        for (int other = 0; other < 128; ++other)
            if (high[other] != 0 && high[other] == CP866_HIGH[byte]) table.bytes[byte] = static_cast<uint8_t>(0x80 + other);
    }
    return table;
}

constexpr Byte_table CP866_TO_CP1251 = from_cp866(CP1251_HIGH);
constexpr Byte_table CP866_TO_KOI8_R = from_cp866(KOI8_R_HIGH);
constexpr Byte_table CP866_TO_KOI8_U = from_cp866(KOI8_U_HIGH);
constexpr Byte_table CP866_TO_ISO_8859_5 = from_cp866(ISO_8859_5_HIGH);

// The Russian letters а to я in Latin letters; ё is written as е.
constexpr char LATIN_LETTERS[32][4] = {
    "a", "b", "v", "g", "d", "e", "zh", "z", "i", "j", "k", "l", "m", "n", "o", "p",         // а..п
    "r", "s", "t", "u", "f", "h", "c", "ch", "sh", "shh", "\"", "y", "'", "e", "ju", "ja",  // р..я
};

// One code page 866 byte of the upper half in Latin letters: a capital begins
// with a capital; a byte that is no letter is '?'.
uint32_t to_latin(uint8_t byte, uint8_t (&latin)[3]) {
    int letter = -1;
    bool capital = false;
    if (byte >= 0x80 && byte <= 0x9F) {
        letter = byte - 0x80;
        capital = true;
    } else if (byte >= 0xA0 && byte <= 0xAF) {
        letter = byte - 0xA0;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        letter = byte - 0xE0 + 16;
    } else if (byte == 0xF0 || byte == 0xF1) {
        letter = 5;  // Ё, ё
        capital = byte == 0xF0;
    }
    if (letter < 0) {
        latin[0] = '?';
        return 1;
    }
    uint32_t count = 0;
    for (const char* c = LATIN_LETTERS[letter]; *c; ++c) latin[count++] = static_cast<uint8_t>(*c);
    if (capital && latin[0] >= 'a' && latin[0] <= 'z') latin[0] = static_cast<uint8_t>(latin[0] - 'a' + 'A');
    return count;
}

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

// The length of the well-formed UTF-8 character at text[at], or 0 for a byte
// that begins none (a stray continuation, an overlong form, a surrogate, one
// past U+10FFFF, or one cut short by `end`).
uint32_t utf8_character_length(const uint8_t* text, uint32_t at, uint32_t end) {
    const uint8_t lead = text[at];
    if (lead < 0x80) return 1;
    uint32_t length;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (end - at < length) return 0;
    if (text[at + 1] < low || text[at + 1] > high) return 0;
    for (uint32_t k = 2; k < length; ++k)
        if (text[at + k] < 0x80 || text[at + k] > 0xBF) return 0;
    return length;
}

// A control character a UTF-8 terminal would act on: C0, DEL, or a C1
// control (U+0080 to U+009F; the Linux console takes U+009B as CSI, as ESC [).
bool is_utf8_control(const uint8_t* character, uint32_t length) {
    if (length == 1) return character[0] < 0x20 || character[0] == 0x7F;
    return length == 2 && character[0] == 0xC2 && character[1] <= 0x9F;
}

// A byte of the argument that an eight-bit terminal would act on: C0 and DEL
// always, and 0x80 to 0x9F (the C1 controls; 0x9B is CSI) where the set has
// no letters there. Code page 866 (А to Я) and Windows-1251 (Ђ to џ) hold
// letters in 0x80 to 0x9F, and a terminal in such a set shows them as
// letters, so a name's letters stay.
bool is_eight_bit_control(uint8_t byte, Console_form form) {
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte < 0x80 || byte > 0x9F) return false;
    return form != Console_form::cp866_terminal && form != Console_form::cp1251;
}

// One code page 866 byte of the texts in the terminal's form; at most three
// bytes.
uint32_t text_character(uint8_t byte, Console_form form, uint8_t (&made)[3]) {
    if (byte < 0x80 || form == Console_form::cp866_terminal) {
        made[0] = byte;
        return 1;
    }
    switch (form) {
        case Console_form::utf8: return to_utf8(byte, made);
        case Console_form::latin: return to_latin(byte, made);
        case Console_form::cp1251: made[0] = CP866_TO_CP1251.bytes[byte - 0x80]; break;
        case Console_form::koi8_r: made[0] = CP866_TO_KOI8_R.bytes[byte - 0x80]; break;
        case Console_form::koi8_u: made[0] = CP866_TO_KOI8_U.bytes[byte - 0x80]; break;
        case Console_form::iso_8859_5: made[0] = CP866_TO_ISO_8859_5.bytes[byte - 0x80]; break;
        default: made[0] = byte; break;
    }
    return 1;
}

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
            units[filled++] = byte < 0x80 ? byte : CP866_HIGH[byte - 0x80];
        }
    }
    units[filled++] = 0x0D;
    units[filled++] = 0x0A;
    return filled;
}

}  // namespace velmaro
