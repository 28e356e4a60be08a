// The main flow and the error stop: the argument, the help, loading,
// converting, writing and the report, in that order. Every line is handed to
// the console as soon as it is complete.
#include "velmaro.h"

#include <string.h>

#include "console.h"
#include "converter.h"
#include "held_folder.h"
#include "page_load.h"
#include "result_write.h"
#include "runtime_stop.h"

namespace velmaro {

namespace {

constexpr uint32_t CONSOLE_WRITE_FAILED = 101;

// The page and the result live for the whole run, and so does the folder
// they are in, held before the page is read.
Page page;
Result result;
Write_space write_space;
Folder folder;
// The page opened, held until the result is known not to be it.
Loaded_page loaded_page;

bool print_line(const Short_string& text, Argument_place argument = {}) {
    return console_line({text.bytes, text.length, argument.begin, argument.end});
}

[[gnu::noinline]] void say(const Short_string& text, Argument_place argument = {}) {
    Active_routine here{__builtin_return_address(0)};
    if (!print_line(text, argument)) runtime_stop(CONSOLE_WRITE_FAILED);
}

// Made once, not cleared for every empty line.
constexpr Short_string EMPTY_LINE{};

void say_empty_line() { say(EMPTY_LINE); }

// The page's name is the whole argument; the result's is that with ".php"
// appended. Static: larger than a Windows stack page.
char page_name[NAME_LIMIT + 1];
char result_name[RESULT_NAME_SIZE];
uint32_t result_length = 0;
// Each name's last part, which names the file in the held folder.
const char* page_in_folder = nullptr;
const char* result_in_folder = nullptr;

// The page and standard output, which the result may not be.
Write_guard guard;

// False for an argument longer than any name the platform opens.
bool make_names(const Word& argument) {
    if (argument.length > NAME_LIMIT) return false;
    memcpy(page_name, argument.bytes, argument.length);
    page_name[argument.length] = '\0';
    memcpy(result_name, argument.bytes, argument.length);
    memcpy(result_name + argument.length, PHP_EXTENSION, sizeof PHP_EXTENSION);
    result_length = argument.length + sizeof PHP_EXTENSION;
    result_name[result_length] = '\0';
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
    const bool named = make_names(argument) && (page_in_folder = hold_folder(page_name, folder)) != nullptr;
    if (named) {
        result_in_folder = result_name + (page_in_folder - page_name);
        outcome = load_page(folder, page_in_folder, page, loaded_page);
    }
    guard = write_guard(loaded_page.loaded, loaded_page.identity);
    // Before anything is printed: a report must not land in the page or the
    // result.
    if (named && output_is_page_or_result(folder, result_in_folder, guard)) output_taken(argument);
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
        case Conversion::no_data: OWIBKA(PAGE_HOLDS_NO_DATA);
        case Conversion::buffer_too_small: OWIBKA(BUFFER_TOO_SMALL);
    }
}

[[gnu::noinline]] void write_step(const Word& argument) {
    Active_routine here{__builtin_return_address(0)};
    // A result name longer than any the platform opens whole is refused, as
    // the system refuses it, though its last part would open in the folder.
    const File_outcome outcome = result_length > NAME_LIMIT
                                     ? File_outcome{File_step::cannot_create, 0}
                                     : write_result(folder, result_in_folder, result, guard, write_space);
    release_page(loaded_page);
    let_folder_go(folder);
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
