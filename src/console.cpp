// Writing a line in pieces, in the form its console wants.
#include "console.h"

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

}  // namespace velmaro
