#include "runtime_stop.h"

#include <string.h>

#include "console.h"
#include "velmaro.h"

namespace velmaro {

namespace {

// Return points of the routines now running, outermost first. The tool nests
// four deep at most; the report would show nine.
constexpr uint32_t MAX_ROUTINE_LINES = 9;
const void* active_routines[MAX_ROUTINE_LINES];
uint32_t active_count = 0;

uint32_t code_offset(const void* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - image_base());
}

// "  $" or " at $" and eight upper-case hex digits.
void append_address(Short_string& line, const char* lead, const void* address) {
    line.append(lead, strlen(lead));
    char digits[8];
    uint32_t offset = code_offset(address);
    for (int i = 7; i >= 0; --i, offset >>= 4) digits[i] = "0123456789ABCDEF"[offset & 0xF];
    line.append(digits, sizeof digits);
}

bool print(const Short_string& line) { return console_line({line.bytes, line.length, 0, 0}); }

}  // namespace

Active_routine::Active_routine(const void* return_point) {
    if (active_count < MAX_ROUTINE_LINES) active_routines[active_count] = return_point;
    ++active_count;
}

Active_routine::~Active_routine() { --active_count; }

[[gnu::noinline]] void runtime_stop(uint32_t number) {
    const void* at = __builtin_return_address(0);

    Short_string line;
    const char* head = "Runtime error ";
    line.append(head, strlen(head));
    char digits[10];
    int first = sizeof digits;
    uint32_t rest = number;
    do {
        digits[--first] = static_cast<char>('0' + rest % 10);
    } while ((rest /= 10) != 0);
    line.append(digits + first, sizeof digits - first);
    append_address(line, " at $", at);

    // A console that fails while the report is written cuts the report short.
    bool written = print(line);
    line.length = 0;
    append_address(line, "  $", at);
    written = written && print(line);
    const uint32_t active = active_count < MAX_ROUTINE_LINES ? active_count : MAX_ROUTINE_LINES;
    for (uint32_t n = 0; n < active && written; ++n) {
        line.length = 0;
        append_address(line, "  $", active_routines[active - 1 - n]);
        written = print(line);
    }
    if (written) print(Short_string{});
    end_process(number);
}

}  // namespace velmaro
