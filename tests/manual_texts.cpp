// Prints every text the tool prints, one line a line, in UTF-8, for
// manual_pages_test.sh to find in both manual pages: the messages and the
// help, made from the program's own code page 866 bytes (src/messages.h) and
// decoded with the C library's iconv. A message that names the page names it
// as the argument's placeholder, the word the page being checked uses for it
// ("page", "страница"); the program composes it as it would with a real name
// there, so the result's ".php" comes from the program too.
//
// A text added to messages.h belongs in the table below.
#include <stdio.h>

#include <string>

#include "messages.h"
#include "test_support.h"

namespace {

struct Text {
    const velmaro::Short_string* head;
    // For a message that names the page: whether it names the result made of
    // it, and what follows the name.
    bool names_page;
    bool result_name;
    const velmaro::Short_string* tail;
};

const Text TEXTS[] = {
    {&velmaro::NO_ARGUMENT, false, false, nullptr},
    {&velmaro::TOO_MANY_ARGUMENTS, false, false, nullptr},
    {&velmaro::HELP_1, false, false, nullptr},
    {&velmaro::HELP_2, false, false, nullptr},
    {&velmaro::HELP_3, false, false, nullptr},
    {&velmaro::CANNOT_OPEN_HEAD, true, false, &velmaro::CANNOT_OPEN_TAIL},
    {&velmaro::PAGE_EMPTY, false, false, nullptr},
    {&velmaro::PAGE_TOO_LONG, false, false, nullptr},
    {&velmaro::PAGE_HOLDS_NO_DATA, false, false, nullptr},
    {&velmaro::BUFFER_TOO_SMALL, false, false, nullptr},
    {&velmaro::CANNOT_CREATE_HEAD, true, true, &velmaro::CANNOT_CREATE_TAIL},
    {&velmaro::DONE_HEAD, true, true, &velmaro::DONE_TAIL},
};

std::string decoded(const velmaro::Short_string& text, size_t begin, size_t end) {
    return velmaro_test::utf8_from_cp866(
        std::string_view(reinterpret_cast<const char*>(text.bytes) + begin, end - begin));
}

// A short name the composed message keeps whole, to be replaced by the
// placeholder.
velmaro::Word stand_in_name() {
    velmaro::Word word;
    for (const char c : std::string_view("p.htm")) word.append(static_cast<uint8_t>(c));
    return word;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PLACEHOLDER\n", argv[0]);
        return 2;
    }
    const std::string placeholder = argv[1];
    const velmaro::Word name = stand_in_name();
    for (const Text& entry : TEXTS) {
        std::string line;
        if (entry.names_page) {
            velmaro::Argument_place place;
            const velmaro::Short_string message =
                velmaro::compose(*entry.head, name, entry.result_name, *entry.tail, place);
            line = decoded(message, 0, place.begin) + placeholder + decoded(message, place.end, message.length);
        } else {
            line = decoded(*entry.head, 0, entry.head->length);
        }
        // A text of several lines (CR LF between them) gives a line each.
        for (size_t at = 0; at < line.size(); ++at) {
            if (line.compare(at, 2, "\r\n") == 0) continue;
            putchar(line[at]);
        }
        putchar('\n');
    }
    return 0;
}
