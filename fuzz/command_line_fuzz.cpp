// Any command line splits into words without reading past its end; the count
// is the number of words after the program's name, the first argument is that
// word whole, and splitting twice gives the same.
#include <cstdlib>
#include <cstring>

#include "command_line.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private copy, so that a read past the end is caught exactly.
    uint8_t* line = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    std::memcpy(line, data, size);

    static velmaro::Arguments arguments;
    static velmaro::Arguments again;
    velmaro::split_command_line(line, size, arguments);
    velmaro::split_command_line(line, size, again);
    require(arguments.count == again.count);
    require(arguments.first.length == again.first.length);
    require(std::memcmp(arguments.first.bytes, again.first.bytes, arguments.first.kept()) == 0);

    size_t pos = 0;
    uint32_t words = 0;
    static velmaro::Word word;
    static velmaro::Word first_argument;
    while (true) {
        const size_t before = pos;
        if (!velmaro::next_word(line, size, pos, word)) break;
        require(pos > before && pos <= size);
        if (words == 1) first_argument = word;
        ++words;
    }
    require(arguments.count == (words == 0 ? 0 : words - 1));
    if (arguments.count > 0) {
        require(arguments.first.length == first_argument.length);
        require(std::memcmp(arguments.first.bytes, first_argument.bytes, first_argument.kept()) == 0);
    }
    std::free(line);
    return 0;
}
