// The line walker: every non-blank line becomes one PHP string expression,
// lines are joined by "\n" strings that also stand for the blank lines between
// them, and the whole is closed by ';'. Within a line the literal switches
// between apostrophe and double quotes so that no byte needs an escape except
// the backslash, which is doubled.
#include "converter.h"

#include <string.h>

namespace velmaro {

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t SPACE = 0x20;
constexpr uint8_t TAB = 0x09;
constexpr uint8_t APOSTROPHE = 0x27;
constexpr uint8_t DOUBLE_QUOTE = 0x22;
constexpr uint8_t BACKSLASH = 0x5C;
constexpr uint8_t DOLLAR = 0x24;
constexpr uint8_t TERMINATOR = 0x3B;

constexpr uint8_t JOIN_HEAD[] = {0x20, 0x2E, 0x20, 0x22};       //  . "
constexpr uint8_t NEWLINE_ESCAPE[] = {0x5C, 0x6E};              // \n
constexpr uint8_t JOIN_TAIL[] = {0x22, 0x2E, 0x0D, 0x0A};       // ". CR LF
constexpr uint8_t TO_DOUBLE[] = {0x27, 0x2E, 0x22};             // '."
constexpr uint8_t TO_APOSTROPHE[] = {0x22, 0x2E, 0x27};         // ".'

struct Walker {
    const uint8_t* A_IN;
    uint32_t S_IN;
    uint8_t* A_OUT;
    uint32_t I = 0;
    uint32_t J = 0;
    uint32_t S_OUT = 0;
    // True while the open literal is double-quoted. Apostrophe literals never
    // hold an apostrophe; double-quoted ones never hold \, $ or ".
    bool DVOJNYJE_KAVYCHKI = false;

    void put(uint8_t byte) { A_OUT[J++] = byte; }

    template <size_t N>
    void put(const uint8_t (&bytes)[N]) {
        for (uint8_t byte : bytes) put(byte);
    }

    // Steps over one blank line starting at I. A line that turns out not to be
    // blank is given back; a blank tail at the page's end is consumed.
    bool PUSTAJA_STROKA() {
        const uint16_t K = static_cast<uint16_t>(I);
        while (I <= S_IN) {
            const uint8_t byte = A_IN[I];
            if (byte == CR) {
                ++I;
                if (A_IN[I] == LF) ++I;
                return true;
            }
            if (byte != SPACE && byte != TAB) {
                I = K;
                return false;
            }
            ++I;
        }
        return false;
    }

    // The room check: false once the result buffer is full.
    bool PROVJER__MJESTO_V_VYHODN() const { return J < OUT_ROOM; }

    // A line starting with an apostrophe opens double-quoted, any other
    // apostrophe-quoted, so the first byte never needs a switch.
    void open_quote() {
        DVOJNYJE_KAVYCHKI = A_IN[I] == APOSTROPHE;
        put(DVOJNYJE_KAVYCHKI ? DOUBLE_QUOTE : APOSTROPHE);
    }

    // Looks at the next byte, not yet copied, and changes the quote kind
    // before it if the open literal cannot hold it.
    void switch_check(uint8_t next) {
        if (DVOJNYJE_KAVYCHKI && (next == BACKSLASH || next == DOLLAR || next == DOUBLE_QUOTE)) {
            put(TO_APOSTROPHE);
            DVOJNYJE_KAVYCHKI = false;
        } else if (!DVOJNYJE_KAVYCHKI && next == APOSTROPHE) {
            put(TO_DOUBLE);
            DVOJNYJE_KAVYCHKI = true;
        }
    }

    void close_quote() { put(DVOJNYJE_KAVYCHKI ? DOUBLE_QUOTE : APOSTROPHE); }

    Conversion run() {
        while (PUSTAJA_STROKA()) {
        }
        for (;;) {
            open_quote();
            for (;;) {
                if (I > S_IN || A_IN[I] == CR) break;
                const uint8_t byte = A_IN[I++];
                put(byte);
                if (byte == BACKSLASH) put(BACKSLASH);  // only ever in an apostrophe literal
                switch_check(A_IN[I]);
                // The pass that copies the page's last byte makes no room check,
                // so a result may run into the buffer's margin.
                if (I > S_IN) break;
                if (!PROVJER__MJESTO_V_VYHODN()) return Conversion::buffer_too_small;
            }
            close_quote();
            S_OUT = J;
            if (I > S_IN) break;

            ++I;  // the CR, and an LF right after it
            if (A_IN[I] == LF) ++I;

            put(JOIN_HEAD);
            do {
                put(NEWLINE_ESCAPE);
                if (!PROVJER__MJESTO_V_VYHODN()) return Conversion::buffer_too_small;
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

}  // namespace

bool make_page(Page& page, const uint8_t* bytes, size_t length) {
    if (length == 0 || length > PAGE_LIMIT) return false;
    memcpy(page.A_IN, bytes, length);
    memset(page.A_IN + length, 0, A_IN_SIZE - length);
    page.S_IN = static_cast<uint32_t>(length - 1);
    return true;
}

Conversion convert(const Page& page, Result& result) {
    Walker walker{page.A_IN, page.S_IN, result.A_OUT};
    const Conversion outcome = walker.run();
    result.S_OUT = walker.S_OUT;
    return outcome;
}

}  // namespace velmaro
