// Every text the tool prints: short strings of code page 866 bytes, made from
// UTF-8 source text by the compiler, and the messages that name the argument.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "command_line.h"

namespace velmaro {

// A length byte and at most 255 bytes. Appending keeps the first 255 bytes
// and drops the rest without notice.
struct Short_string {
    uint8_t length = 0;
    uint8_t bytes[255] = {};

    void append(const void* text, size_t count) {
        const size_t room = sizeof bytes - length;
        if (count > room) count = room;
        memcpy(bytes + length, text, count);
        length = static_cast<uint8_t>(length + count);
    }
};

// Where the command-line argument stands in a message: bytes [begin, end).
// A terminal is shown those bytes as they arrived, not transcoded.
struct Argument_place {
    uint8_t begin = 0;
    uint8_t end = 0;
};

namespace text {

// Not constexpr: reaching one of these while a text is turned into bytes
// stops the compilation, and the error names the function.
void only_ascii_and_cyrillic_letters_are_expected();
void letter_not_in_code_page_866();
void message_longer_than_255_bytes();

// Source texts are written in UTF-8 and turned into code page 866 bytes by
// the compiler; a letter outside that code page does not compile.
template <size_t N>
consteval Short_string cp866(const char8_t (&utf8)[N]) {
    Short_string text;
    for (size_t i = 0; i + 1 < N;) {
        char32_t c = utf8[i];
        if (c < 0x80) {
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 2 < N) {
            c = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            i += 2;
        } else {
            only_ascii_and_cyrillic_letters_are_expected();
        }
        uint8_t byte = 0;
        if (c < 0x80) byte = static_cast<uint8_t>(c);
        else if (c >= 0x410 && c <= 0x43F) byte = static_cast<uint8_t>(0x80 + (c - 0x410));  // А..п
        else if (c >= 0x440 && c <= 0x44F) byte = static_cast<uint8_t>(0xE0 + (c - 0x440));  // р..я
        else if (c == 0x401) byte = 0xF0;  // Ё
        else if (c == 0x451) byte = 0xF1;  // ё
        else letter_not_in_code_page_866();
        if (text.length == 255) message_longer_than_255_bytes();
        text.bytes[text.length++] = byte;
    }
    return text;
}

}  // namespace text

inline constexpr Short_string NO_ARGUMENT = text::cp866(u8"Не указан входной файл.\r\nДля справки наберите velmaro -?");
inline constexpr Short_string TOO_MANY_ARGUMENTS = text::cp866(u8"Слишком много параметров во входной строке");
inline constexpr Short_string HELP_1 = text::cp866(u8"Программа преобразует htm-файл в php-строки");
inline constexpr Short_string HELP_2 = text::cp866(u8"Использование: velmaro  <имя_файла> ");
inline constexpr Short_string HELP_3 = text::cp866(u8"Итог записывается в файл <имя_файла.php> ");
inline constexpr Short_string CANNOT_OPEN_HEAD = text::cp866(u8"Не могу открыть файл \" ");
inline constexpr Short_string CANNOT_OPEN_TAIL = text::cp866(u8" \" возможно, он имеет недопустимое имя");
inline constexpr Short_string PAGE_EMPTY = text::cp866(u8"Входной файл пуст");
inline constexpr Short_string PAGE_TOO_LONG = text::cp866(u8"Входной файл слишком длинный");
inline constexpr Short_string PAGE_HOLDS_NO_DATA = text::cp866(u8"Входной файл не содержит данных");
inline constexpr Short_string BUFFER_TOO_SMALL = text::cp866(u8"Выходной буфер слишком мал");
inline constexpr Short_string CANNOT_CREATE_HEAD = text::cp866(u8"Не могу создать файл \" ");
inline constexpr Short_string CANNOT_CREATE_TAIL = text::cp866(u8" \"");
inline constexpr Short_string DONE_HEAD = text::cp866(u8"Готово.  Итоговый файл: <");
inline constexpr Short_string DONE_TAIL = text::cp866(u8">");

// The result's name is the page's with this appended.
inline constexpr uint8_t PHP_EXTENSION[] = {'.', 'p', 'h', 'p'};

// A message that names the argument, or the result's name made of it (with
// ".php"); `place` tells where the argument stands after the cut.
Short_string compose(const Short_string& head, const Word& argument, bool result_name, const Short_string& tail,
                     Argument_place& place);

}  // namespace velmaro
