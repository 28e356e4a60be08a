// The main flow, every text the tool prints and the error stop. Texts are code page 866 bytes, each line handed to the console (which
// ends it by CR LF) as soon as it is complete.
#include "velmaro.h"

#include <string.h>

#include "console.h"
#include "converter.h"
#include "page_files.h"
#include "runtime_stop.h"

namespace velmaro {

namespace {

// Not constexpr: reaching one of these while a text is turned into bytes
// stops the compilation, and the error names the function.
void only_ascii_and_cyrillic_letters_are_expected() {}
void letter_not_in_code_page_866() {}
void message_longer_than_255_bytes() {}

// Source texts are written in UTF-8 and turned into code page 866 bytes by the
// compiler; a letter outside that code page does not compile.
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

constexpr Short_string NO_ARGUMENT = cp866(u8"Не указан входной файл.\r\nДля справки наберите velmaro -?");
constexpr Short_string TOO_MANY_ARGUMENTS = cp866(u8"Слишком много параметров во входной строке");
constexpr Short_string HELP_1 = cp866(u8"Программа преобразует htm-файл в php-строки");
constexpr Short_string HELP_2 = cp866(u8"Использование: velmaro  <имя_файла> ");
constexpr Short_string HELP_3 = cp866(u8"Итог записывается в файл <имя_файла.php> ");
constexpr Short_string CANNOT_OPEN_HEAD = cp866(u8"Не могу открыть файл \" ");
constexpr Short_string CANNOT_OPEN_TAIL = cp866(u8" \" возможно, он имеет недопустимое имя");
constexpr Short_string PAGE_EMPTY = cp866(u8"Входной файл пуст");
constexpr Short_string PAGE_TOO_LONG = cp866(u8"Входной файл слишком длинный");
constexpr Short_string NO_DATA = cp866(u8"Входной файл не содержит данных");
constexpr Short_string BUFFER_TOO_SMALL = cp866(u8"Выходной буфер слишком мал");
constexpr Short_string CANNOT_CREATE_HEAD = cp866(u8"Не могу создать файл \" ");
constexpr Short_string CANNOT_CREATE_TAIL = cp866(u8" \"");
constexpr Short_string DONE_HEAD = cp866(u8"Готово.  Итоговый файл: <");
constexpr Short_string DONE_TAIL = cp866(u8">");

constexpr uint8_t HELP_SWITCH[] = {'-', '?'};
constexpr uint8_t PHP_EXTENSION[] = {'.', 'p', 'h', 'p'};
constexpr uint32_t CONSOLE_WRITE_FAILED = 101;

// The page and the result live for the whole run.
Page page;
Result result;

bool print_line(const Short_string& text, Argument_place argument = {}) {
    return console_line({text.bytes, text.length, argument.begin, argument.end});
}

[[gnu::noinline]] void say(const Short_string& text, Argument_place argument = {}) {
    Active_routine here{__builtin_return_address(0)};
    if (!print_line(text, argument)) runtime_stop(CONSOLE_WRITE_FAILED);
}

void say_empty_line() { say(Short_string{}); }

// A message that names the argument, or the result's name made of it (with
// ".php"); `place` tells where the argument stands after the cut.
Short_string compose(const Short_string& head, const Word& argument, bool result_name, const Short_string& tail,
                     Argument_place& place) {
    Short_string text = head;
    place.begin = text.length;
    text.append(argument.bytes, argument.kept());
    place.end = text.length;
    if (result_name) text.append(PHP_EXTENSION, sizeof PHP_EXTENSION);
    text.append(tail.bytes, tail.length);
    return text;
}

// The page's name is the whole argument; the result's is that with ".php"
// appended. Static: larger than a Windows stack page.
char page_name[NAME_LIMIT + 1];
char result_name[RESULT_NAME_SIZE];

// False for an argument longer than any name the platform opens.
bool make_names(const Word& argument) {
    if (argument.length > NAME_LIMIT) return false;
    memcpy(page_name, argument.bytes, argument.length);
    page_name[argument.length] = '\0';
    memcpy(result_name, argument.bytes, argument.length);
    memcpy(result_name + argument.length, PHP_EXTENSION, sizeof PHP_EXTENSION);
    result_name[argument.length + sizeof PHP_EXTENSION] = '\0';
    return true;
}

[[noreturn]] void cannot_create(const Word& argument) {
    Argument_place place;
    const Short_string message = compose(CANNOT_CREATE_HEAD, argument, true, CANNOT_CREATE_TAIL, place);
    OWIBKA(message, place);
}

// Standard output is a file the tool reads or writes: the refusal goes to
// standard error, and nothing to standard output.
[[noreturn]] void output_taken(const Word& argument) {
    console_use_error_output();
    cannot_create(argument);
}

[[gnu::noinline]] void load_step(const Word& argument) {
    Active_routine here{__builtin_return_address(0)};
    File_outcome outcome{File_step::cannot_open, 0};
    const bool named = make_names(argument);
    if (named) outcome = load_page(page_name, page);
    // Before anything is printed: a report must not land in the page or the
    // result.
    if (named && output_is_page_or_result(result_name)) output_taken(argument);
    switch (outcome.step) {
        case File_step::ok: return;
        case File_step::empty: OWIBKA(PAGE_EMPTY);
        case File_step::too_long: OWIBKA(PAGE_TOO_LONG);
        case File_step::failed: runtime_stop(outcome.io_error);
        default: {
            Argument_place place;
            const Short_string message = compose(CANNOT_OPEN_HEAD, argument, false, CANNOT_OPEN_TAIL, place);
            OWIBKA(message, place);
        }
    }
}

void convert_step() {
    switch (convert(page, result)) {
        case Conversion::done: return;
        case Conversion::no_data: OWIBKA(NO_DATA);
        case Conversion::buffer_too_small: OWIBKA(BUFFER_TOO_SMALL);
    }
}

[[gnu::noinline]] void write_step(const Word& argument) {
    Active_routine here{__builtin_return_address(0)};
    const File_outcome outcome = write_result(result_name, result);
    switch (outcome.step) {
        case File_step::ok: return;
        case File_step::failed: runtime_stop(outcome.io_error);
        case File_step::output_taken: output_taken(argument);
        default: cannot_create(argument);
    }
}

}  // namespace

[[gnu::noinline]] void OWIBKA(const Short_string& message, Argument_place argument) {
    Active_routine here{__builtin_return_address(0)};
    say_empty_line();
    say(message, argument);
    end_process(1);
}

[[gnu::noinline]] void velmaro_main(const Arguments& arguments) {
    Active_routine here{__builtin_return_address(0)};
    // The count is checked before the argument itself is looked at.
    if (arguments.count == 0) OWIBKA(NO_ARGUMENT);
    if (arguments.count > 1) OWIBKA(TOO_MANY_ARGUMENTS);

    const Word& argument = arguments.first;
    if (argument.equals(HELP_SWITCH, sizeof HELP_SWITCH)) {
        const Short_string* const help[] = {&HELP_1, &HELP_2, &HELP_3};
        for (const Short_string* line : help) {
            say_empty_line();
            say(*line);
        }
        say_empty_line();
        end_process(0);
    }

    load_step(argument);
    convert_step();
    write_step(argument);

    Argument_place place;
    const Short_string done = compose(DONE_HEAD, argument, true, DONE_TAIL, place);
    say_empty_line();
    say(done, place);
    end_process(0);
}

}  // namespace velmaro
