// A line as a Windows console shows it: UTF-16 characters. Built into the
// Windows program only (and the Linux unit tests, as it calls no system).
#include "console.h"

#include "console_charsets.h"

namespace velmaro {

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
