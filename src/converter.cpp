// The conversion phase: every non-blank line becomes one PHP string
// expression, lines are joined by "\n" strings that also stand for the blank
// lines between them, and the whole is closed by ';'. Within a line the
// literal switches between apostrophe and double quotes so that no byte needs
// an escape except the backslash, which is doubled.
//
// The output is defined pass by pass: copy one byte, put a switch in front of
// the next byte if the open literal cannot hold it, then check the room. This
// converter makes those passes one by one where they matter (the first byte
// of a line, backslashes, switches, the last bytes before the room runs out)
// and copies the runs between them a block at a time, where no room check
// inside the run can fail.
#include "converter.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr uint32_t SWITCH_SIZE = sizeof TO_DOUBLE;

// A byte the open literal cannot simply copy: a line end, a backslash (it is
// doubled), or a byte that forces a switch out of the open quote kind.
template <bool DOUBLE_QUOTED>
bool needs_attention(uint8_t byte) {
    if (byte == CR || byte == BACKSLASH) return true;
    if (DOUBLE_QUOTED) return byte == DOLLAR || byte == DOUBLE_QUOTE;
    return byte == APOSTROPHE;
}

#if defined(__SSE2__)
// Sixteen bytes at a time.
struct Sse2_blocks {
    static constexpr uint32_t WIDTH = 16;

    static __m128i hits(__m128i block, uint8_t byte) {
        return _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(byte)));
    }
    static uint32_t first(uint32_t mask) { return mask ? static_cast<uint32_t>(__builtin_ctz(mask)) : WIDTH; }

    // Stores the block at `from` into `to` whole and tells how many of its
    // bytes come before the first that needs attention (WIDTH if none does).
    template <bool DOUBLE_QUOTED>
    static uint32_t copy_plain(uint8_t* to, const uint8_t* from) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
        __m128i attention = _mm_or_si128(hits(block, CR), hits(block, BACKSLASH));
        if (DOUBLE_QUOTED) attention = _mm_or_si128(attention, _mm_or_si128(hits(block, DOLLAR), hits(block, DOUBLE_QUOTE)));
        else attention = _mm_or_si128(attention, hits(block, APOSTROPHE));
        return first(static_cast<uint32_t>(_mm_movemask_epi8(attention)));
    }

    // How many bytes at `from` are spaces or tabs before the first that is not.
    static uint32_t blanks(const uint8_t* from) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const uint32_t blank = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(hits(block, SPACE), hits(block, TAB))));
        return first(~blank & 0xFFFF);
    }
};
#endif

// Eight bytes at a time in one 64-bit word, for any machine.
struct Word_blocks {
    static constexpr uint32_t WIDTH = 8;
    static constexpr uint64_t ONES = 0x0101010101010101u;
    static constexpr uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7Fu;

    static uint64_t load(const uint8_t* from) {
        uint64_t word;
        memcpy(&word, from, sizeof word);
        return word;
    }
    // The top bit of every byte of `word` equal to `byte`, exactly: no carry
    // crosses from one byte into the next.
    static uint64_t hits(uint64_t word, uint8_t byte) {
        const uint64_t x = word ^ (ONES * byte);
        return ~(((x & LOW_SEVEN) + LOW_SEVEN) | x | LOW_SEVEN);
    }
    static uint32_t first(uint64_t marks) {
        if (marks == 0) return WIDTH;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return static_cast<uint32_t>(__builtin_clzll(marks)) / 8;
#else
        return static_cast<uint32_t>(__builtin_ctzll(marks)) / 8;
#endif
    }

    template <bool DOUBLE_QUOTED>
    static uint32_t copy_plain(uint8_t* to, const uint8_t* from) {
        const uint64_t word = load(from);
        memcpy(to, &word, sizeof word);
        uint64_t attention = hits(word, CR) | hits(word, BACKSLASH);
        if (DOUBLE_QUOTED) attention |= hits(word, DOLLAR) | hits(word, DOUBLE_QUOTE);
        else attention |= hits(word, APOSTROPHE);
        return first(attention);
    }

    static uint32_t blanks(const uint8_t* from) {
        const uint64_t word = load(from);
        return first(~(hits(word, SPACE) | hits(word, TAB)) & (ONES << 7));
    }
};

template <class Blocks>
struct Walker {
    static constexpr uint32_t W = Blocks::WIDTH;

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
        while (from + W <= end) {
            const uint32_t blanks = Blocks::blanks(A_IN + from);
            from += blanks;
            if (blanks < W) return from;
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

    // Copies the bytes from I on that need no attention, whole blocks at a
    // time, while a block lies inside the page and the result has room for it
    // and a switch after it, so that no room check inside can fail. Leaves I
    // at the first byte that needs attention, or at the last block's end, with
    // the switch in front of it made: where a pass by pass copy would be.
    template <bool DOUBLE_QUOTED>
    void copy_run() {
        const uint32_t end = S_IN + 1;
        while (I + W <= end && J + W + SWITCH_SIZE < OUT_ROOM) {
            const uint32_t plain = Blocks::template copy_plain<DOUBLE_QUOTED>(A_OUT + J, A_IN + I);
            I += plain;
            J += plain;
            if (plain < W) break;
        }
        switch_check(A_IN[I]);
    }

    Conversion run() {
        while (PUSTAJA_STROKA()) {
        }
        for (;;) {
            open_quote();
            for (;;) {
                const uint8_t byte = A_IN[I];
                if (I > S_IN || byte == CR) break;
                // One pass: the first byte of a line, a backslash, or a byte
                // with another that needs attention right after it.
                put(byte);
                if (byte == BACKSLASH) put(BACKSLASH);  // only ever in an apostrophe literal
                ++I;
                switch_check(A_IN[I]);
                // The pass that copies the page's last byte makes no room check,
                // so a result may run into the buffer's margin.
                if (I > S_IN) break;
                if (J >= OUT_ROOM) return Conversion::buffer_too_small;
                // Where two plain bytes follow, a run is likely: copy it in
                // blocks. A switch every byte or two stays pass by pass.
                if (DVOJNYJE_KAVYCHKI) {
                    if (!needs_attention<true>(A_IN[I]) && !needs_attention<true>(A_IN[I + 1])) copy_run<true>();
                } else {
                    if (!needs_attention<false>(A_IN[I]) && !needs_attention<false>(A_IN[I + 1])) copy_run<false>();
                }
            }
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

Conversion convert(const Page& page, Result& result) {
#if defined(__SSE2__)
    return convert_with<Sse2_blocks>(page, result);
#else
    return convert_with<Word_blocks>(page, result);
#endif
}

Conversion convert_portable(const Page& page, Result& result) { return convert_with<Word_blocks>(page, result); }

}  // namespace velmaro
