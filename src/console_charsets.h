// The character sets a console is written in: the tool's code page 866
// texts in each kind of terminal's set, and the bytes of a name that a
// terminal would act on.
#pragma once

#include <stdint.h>

#include "console.h"

namespace velmaro {

// A code page 866 byte as a Unicode code point.
uint16_t cp866_code_point(uint8_t byte);

// One code page 866 byte of the tool's texts in a terminal's form (not
// Console_form::cp866, whose bytes go out as they are); at most three bytes.
uint32_t text_character(uint8_t byte, Console_form form, uint8_t (&made)[3]);

// The length of the well-formed UTF-8 character at text[at], or 0 for a byte
// that begins none (a stray continuation, an overlong form, a surrogate, one
// past U+10FFFF, or one cut short by `end`).
uint32_t utf8_character_length(const uint8_t* text, uint32_t at, uint32_t end);

// A control character a UTF-8 terminal would act on: C0, DEL, or a C1
// control (U+0080 to U+009F).
bool is_utf8_control(const uint8_t* character, uint32_t length);

// A byte of a name that an eight-bit terminal in `form` would act on.
bool is_eight_bit_control(uint8_t byte, Console_form form);

}  // namespace velmaro
