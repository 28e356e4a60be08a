// The conversion phase: every non-blank line becomes one PHP string
// expression, lines are joined by "\n" strings that also stand for the blank
// lines between them, and the whole is closed by ';'. Within a line the
// literal switches between apostrophe and double quotes so that no byte needs
// an escape except the backslash, which is doubled.
//
// The output is defined pass by pass: copy one byte, put a switch in front of
// the next byte if the open literal cannot hold it, then check the room. That
// definition is written out, byte by byte, as the reference walker in
// tests/reference_walker.cpp, which the tests and the differential fuzzer hold
// this converter to: the reference defines the output, the block walker here
// only makes it fast. This converter takes a line a block of bytes at a time
// instead, and stops only
// at the bytes that need attention: a line end, a backslash, a byte that
// forces a switch. The room check is kept exactly: blocks are taken only while
// even a block of nothing but switches and backslashes leaves room, so no
// check inside could fail; the last bytes before the room runs out, and the
// last bytes of the page, go pass by pass.
#include "converter.h"

#include <string.h>

#include "converter_blocks.h"
#include "converter_blocks_word.h"
// The block type is chosen when the tool is built, for the machine it is
// built for; the word blocks serve wherever neither SSE2 nor NEON is there.
#if defined(__SSE2__)
#include "converter_blocks_sse2.h"
#define VELMARO_NATIVE_BLOCKS Sse2_blocks
#elif defined(__ARM_NEON) && defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include "converter_blocks_neon.h"
#define VELMARO_NATIVE_BLOCKS Neon_blocks
#else
#define VELMARO_NATIVE_BLOCKS Word_blocks
#endif

namespace velmaro {

namespace {

using namespace blocks;

constexpr uint8_t LF = 0x0A;
constexpr uint8_t TERMINATOR = 0x3B;

constexpr uint8_t JOIN_HEAD[] = {0x20, 0x2E, 0x20, 0x22};       //  . "
constexpr uint8_t NEWLINE_ESCAPE[] = {0x5C, 0x6E};              // \n
constexpr uint8_t JOIN_TAIL[] = {0x22, 0x2E, 0x0D, 0x0A};       // ". CR LF
constexpr uint8_t TO_DOUBLE[] = {0x27, 0x2E, 0x22};             // '."
constexpr uint8_t TO_APOSTROPHE[] = {0x22, 0x2E, 0x27};         // ".'
constexpr uint32_t SWITCH_SIZE = sizeof TO_DOUBLE;
// The switch in front of a break, and in front of an apostrophe, each padded
// to four bytes so that it goes out in one store.
constexpr uint8_t SWITCH_BEFORE[2][SWITCH_SIZE + 1] = {{0x22, 0x2E, 0x27, 0x00}, {0x27, 0x2E, 0x22, 0x00}};

template <class Blocks>
struct Walker {
    static constexpr uint32_t W = Blocks::WIDTH;
    // A block is taken only while the result has room for the most it can
    // grow: a switch and a doubled backslash for every byte, the switch in
    // front of the next byte, and the whole block stored after its last stop.
    // That last W is a margin no page reaches: a byte grows by 4 only as a
    // backslash in a double-quoted literal, which only an apostrophe's
    // switch (3) opens, so a block grows 3.5 bytes a byte at most, and
    // without the W the stores of 16-byte blocks would still end at byte
    // 10243 of the 10251. It is kept so that the room holds by counting each
    // byte at its worst alone, with no need of that finer count; it costs
    // one block at most, taken pass by pass at the end of the room.
    static constexpr uint32_t BLOCK_ROOM = W * (SWITCH_SIZE + 2) + SWITCH_SIZE + W;

    // A_IN[S_IN + 1] is zero: a look one byte past the page matches nothing.
    const uint8_t* A_IN;
    uint32_t S_IN;
    uint8_t* A_OUT;
    uint32_t I = 0;
    uint32_t J = 0;
    uint32_t S_OUT = 0;
    // True while the open literal is double-quoted. Apostrophe literals never
    // hold an apostrophe; double-quoted ones never hold \, $ or ".
    bool DVOJNYJE_KAVYCHKI = false;
    // A block lies inside the page, and the page buffer holds one more after
    // it for the copies that follow a stop: a block starts at block_end - W
    // at the latest.
    const uint32_t block_end = S_IN + 1 < A_IN_SIZE - W ? S_IN + 1 : A_IN_SIZE - W;

    void put(uint8_t byte) { A_OUT[J++] = byte; }

    template <size_t N>
    void put(const uint8_t (&bytes)[N]) {
        memcpy(A_OUT + J, bytes, N);
        J += N;
    }

    // The first index at or after `from` whose byte is neither space nor tab,
    // or S_IN + 1.
    uint32_t skip_blanks(uint32_t from) const {
        const uint32_t end = S_IN + 1;
        // Most blank lines are short: look at one byte before whole blocks.
        if (A_IN[from] != SPACE && A_IN[from] != TAB) return from;
        for (; from + 2 * W <= end; from += 2 * W) {
            const uint32_t non_blanks = Blocks::non_blanks_in_two(A_IN + from);
            if (non_blanks) return from + static_cast<uint32_t>(__builtin_ctz(non_blanks));
        }
        for (; from + W <= end; from += W) {
            const uint32_t non_blanks = Blocks::non_blanks(Blocks::load(A_IN + from));
            if (non_blanks) return from + static_cast<uint32_t>(__builtin_ctz(non_blanks));
        }
        while (from < end && (A_IN[from] == SPACE || A_IN[from] == TAB)) ++from;
        return from;
    }

    // Steps over one blank line starting at I. A line that turns out not to be
    // blank is given back; a blank tail at the page's end is consumed.
    bool PUSTAJA_STROKA() {
        uint32_t K = I;
        if (A_IN[K] == SPACE || A_IN[K] == TAB) {
            K = skip_blanks(K + 1);
            if (K > S_IN) {
                I = K;
                return false;
            }
        }
        if (A_IN[K] != CR) return false;  // also the zero byte after the page
        I = K + 1;
        if (A_IN[I] == LF) ++I;
        return true;
    }

    // A line starting with an apostrophe opens double-quoted, any other
    // apostrophe-quoted, so the first byte never needs a switch.
    void open_quote() {
        DVOJNYJE_KAVYCHKI = A_IN[I] == APOSTROPHE;
        put(DVOJNYJE_KAVYCHKI ? DOUBLE_QUOTE : APOSTROPHE);
    }

    // Looks at the next byte, not yet copied, and changes the quote kind
    // before it if the open literal cannot hold it.
    void switch_check(uint8_t next) {
        if (DVOJNYJE_KAVYCHKI) {
            if (next == BACKSLASH || next == DOLLAR || next == DOUBLE_QUOTE) {
                put(TO_APOSTROPHE);
                DVOJNYJE_KAVYCHKI = false;
            }
        } else if (next == APOSTROPHE) {
            put(TO_DOUBLE);
            DVOJNYJE_KAVYCHKI = true;
        }
    }

    void close_quote() { put(DVOJNYJE_KAVYCHKI ? DOUBLE_QUOTE : APOSTROPHE); }

    // Copies the bytes from `in` on that a literal of the given kind takes as
    // they are, whole blocks at a time, two while two may go, while a block
    // starts no further than `last`. Returns the first byte that needs
    // attention, or the first block start past `last`.
    template <bool DOUBLE_QUOTED>
    static const uint8_t* copy_plain(const uint8_t* in, uint8_t*& out, const uint8_t* last) {
        // One offset for both sides keeps the loop short.
        const size_t blocks_end = static_cast<size_t>(last - in) + 1;  // block starts allowed: below this
        size_t at = 0;
        uint32_t stops = 0;
        for (; at + W < blocks_end; at += 2 * W)
            if ((stops = Blocks::template copy_two<DOUBLE_QUOTED>(out + at, in + at)) != 0) break;
        if (stops == 0)
            for (; at < blocks_end; at += W)
                if ((stops = Blocks::template copy_one<DOUBLE_QUOTED>(out + at, in + at)) != 0) break;
        if (stops != 0) at += static_cast<size_t>(__builtin_ctz(stops));
        out += at;
        return in + at;
    }

    // Copies the open line from I a block at a time, with the switches and
    // doubled backslashes it needs, while a block lies inside the page and
    // the result has room for the most a block can grow to. False when the
    // line ends in a block, with I at the CR. Works on locals: stores of bytes
    // could otherwise alias the walker's own fields and force them through
    // memory.
    bool copy_blocks() {
        const uint8_t* in = A_IN + I;
        uint8_t* out = A_OUT + J;
        // The last block start the page allows, and where the result's room
        // for one more block ends.
        const uint8_t* const last = A_IN + block_end - W;
        const uint8_t* const out_end = A_OUT + OUT_ROOM - BLOCK_ROOM;
        uint32_t opened = DVOJNYJE_KAVYCHKI;  // the open literal is double-quoted
        // A line starts the quick way; after a block with stops the next
        // block is likely to hold some too and goes the thorough way.
        bool plain = true;
        bool line_goes_on = true;
        while (in <= last && out < out_end) {
            if (plain) {
                // Plain bytes move both sides alike; either limit may end them.
                const uint8_t* const plain_last = out_end - out <= last - in ? in + (out_end - out) - 1 : last;
                in = opened ? copy_plain<true>(in, out, plain_last) : copy_plain<false>(in, out, plain_last);
                if (*in == CR) {
                    line_goes_on = false;
                    break;
                }
                if (in > last || out >= out_end) break;
            }
            const Stops found = Blocks::stops(Blocks::load(in));
            const uint32_t length = found.line_ends ? static_cast<uint32_t>(__builtin_ctz(found.line_ends)) : W;

            // The literal is double-quoted after an apostrophe up to the next
            // break. Adding the apostrophes to the bytes that are no break
            // lets the carry run from each apostrophe to the next break, all
            // at once. Carries run upwards only, so what lies past a line end
            // changes nothing before it.
            const uint32_t no_breaks = ~found.breaks;
            const uint32_t carried = (no_breaks + found.apostrophes + opened) ^ no_breaks ^ found.apostrophes;
            const uint32_t double_quoted_after = (found.apostrophes | carried) & no_breaks;
            const uint32_t double_quoted_before = (double_quoted_after << 1) | opened;
            // A switch goes in front of an apostrophe in an apostrophe literal
            // and in front of a break in a double-quoted one.
            const uint32_t switches =
                (found.apostrophes & ~double_quoted_before) | (found.breaks & double_quoted_before);
            uint32_t stops = (switches | found.backslashes) & ((1u << length) - 1);
            plain = stops == 0;
            if (length > 0) opened = (double_quoted_after >> (length - 1)) & 1;

            // Each byte of the block lands `grown` bytes further on than it
            // stands: the switches and doubled backslashes in front of it.
            Blocks::copy(out, in);
            size_t grown = 0;
            for (; stops != 0; stops &= stops - 1) {
                const size_t at = static_cast<size_t>(__builtin_ctz(stops));
                uint8_t* const to = out + at + grown;
                const uint8_t byte = in[at];
                if (byte != BACKSLASH) {
                    // An apostrophe or a break stops the literal only to switch.
                    memcpy(to, SWITCH_BEFORE[byte == APOSTROPHE], SWITCH_SIZE + 1);
                    to[SWITCH_SIZE] = byte;
                    grown += SWITCH_SIZE;
                } else if (switches & (stops & (0 - stops))) {
                    const uint8_t switched[] = {TO_APOSTROPHE[0], TO_APOSTROPHE[1], TO_APOSTROPHE[2], BACKSLASH,
                                                BACKSLASH};
                    memcpy(to, switched, sizeof switched);
                    grown += SWITCH_SIZE + 1;
                } else {
                    to[0] = BACKSLASH;
                    to[1] = BACKSLASH;
                    grown += 1;
                }
                Blocks::copy(out + at + 1 + grown, in + at + 1);
            }
            out += length + grown;
            in += length;
            if (length < W) {
                line_goes_on = false;
                break;
            }
        }
        I = static_cast<uint32_t>(in - A_IN);
        J = static_cast<uint32_t>(out - A_OUT);
        DVOJNYJE_KAVYCHKI = opened;
        return line_goes_on;
    }

    // Copies the open line; false when the room runs out.
    bool copy_line() {
        if (!copy_blocks()) return true;
        // Where the blocks left off, a pass would have switched in front of
        // the next byte already.
        switch_check(A_IN[I]);
        for (;;) {
            const uint8_t byte = A_IN[I];
            if (I > S_IN || byte == CR) return true;
            put(byte);
            if (byte == BACKSLASH) put(BACKSLASH);  // only ever in an apostrophe literal
            ++I;
            switch_check(A_IN[I]);
            // The pass that copies the page's last byte makes no room check,
            // so a result may run into the buffer's margin.
            if (I > S_IN) return true;
            if (J >= OUT_ROOM) return false;
        }
    }

    Conversion run() {
        while (PUSTAJA_STROKA()) {
        }
        for (;;) {
            open_quote();
            if (!copy_line()) return Conversion::buffer_too_small;
            close_quote();
            S_OUT = J;
            if (I > S_IN) break;

            ++I;  // the CR, and an LF right after it
            if (A_IN[I] == LF) ++I;

            put(JOIN_HEAD);
            do {
                put(NEWLINE_ESCAPE);
                if (J >= OUT_ROOM) return Conversion::buffer_too_small;
            } while (PUSTAJA_STROKA());
            if (I > S_IN) break;
            put(JOIN_TAIL);
        }
        return ZAVJERWJENIJE_OBRABOTKI();
    }

    // Drops whatever follows the last closed literal and puts the terminator.
    Conversion ZAVJERWJENIJE_OBRABOTKI() {
        if (S_OUT < 3) return Conversion::no_data;  // the first literal is empty
        J = S_OUT;
        put(TERMINATOR);
        return Conversion::done;
    }
};

template <class Blocks>
Conversion convert_with(const Page& page, Result& result) {
    Walker<Blocks> walker{page.A_IN, page.S_IN, result.A_OUT};
    const Conversion outcome = walker.run();
    result.S_OUT = walker.S_OUT;
    return outcome;
}

}  // namespace

bool make_page(Page& page, const uint8_t* bytes, size_t length) {
    if (length == 0 || length > PAGE_LIMIT) return false;
    memcpy(page.A_IN, bytes, length);
    memset(page.A_IN + length, 0, A_IN_SIZE - length);
    page.S_IN = static_cast<uint32_t>(length - 1);
    return true;
}

Conversion convert(const Page& page, Result& result) { return convert_with<VELMARO_NATIVE_BLOCKS>(page, result); }

Conversion convert_portable(const Page& page, Result& result) { return convert_with<Word_blocks>(page, result); }

}  // namespace velmaro
