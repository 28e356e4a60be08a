// The form a terminal's lines take, from the locale it runs in.
#include "console.h"

#include <stddef.h>

namespace velmaro {

namespace {

// Plain loops rather than the C library's string functions: velmaro.exe
// links no C library.
const char* value_of(const char* const* environment, const char* name) {
    for (; *environment; ++environment) {
        const char* entry = *environment;
        const char* wanted = name;
        while (*wanted && *entry == *wanted) {
            ++entry;
            ++wanted;
        }
        if (!*wanted && *entry == '=') return entry + 1;
    }
    return nullptr;
}

bool same_as(const char* text, size_t length, const char* word) {
    for (size_t i = 0; i < length; ++i, ++word)
        if (text[i] != *word) return false;
    return *word == '\0';
}

// A character set's name as C libraries spell it: any case, with or without
// '-' and '_' ("KOI8-R", "koi8r", "ISO_8859-5", "iso88595").
bool same_character_set(const char* text, size_t length, const char* plain_lower) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '-' || text[i] == '_') continue;
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != *plain_lower++) return false;
    }
    return *plain_lower == '\0';
}

// The first `byte` in [from, to), or `to`.
const char* find(const char* from, const char* to, char byte) {
    while (from != to && *from != byte) ++from;
    return from;
}

const char* end_of(const char* text) {
    while (*text) ++text;
    return text;
}

}  // namespace

Console_form terminal_form(const char* const* environment) {
    static const char* const NAMES[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    struct Character_set {
        const char* name;
        Console_form form;
    };
    static const Character_set SETS[] = {
        {"utf8", Console_form::utf8},         {"koi8r", Console_form::koi8_r},
        {"koi8u", Console_form::koi8_u},      {"cp1251", Console_form::cp1251},
        {"windows1251", Console_form::cp1251}, {"iso88595", Console_form::iso_8859_5},
        {"cp866", Console_form::cp866_terminal}, {"ibm866", Console_form::cp866_terminal},
    };
    const char* value = nullptr;
    for (const char* name : NAMES) {
        value = environment ? value_of(environment, name) : nullptr;
        if (value && *value) break;
        value = nullptr;
    }
    // No locale, C and POSIX are plain ASCII and say nothing of the
    // terminal: the terminals of today are UTF-8.
    if (!value) return Console_form::utf8;
    // language_territory.charset@modifier
    const char* end = find(value, end_of(value), '@');
    const char* dot = find(value, end, '.');
    const size_t language = static_cast<size_t>(dot - value);
    if (same_as(value, language, "C") || same_as(value, language, "POSIX")) return Console_form::utf8;
    // A value without a dot is taken as the character set itself.
    const char* charset = dot != end ? dot + 1 : value;
    for (const Character_set& set : SETS)
        if (same_character_set(charset, static_cast<size_t>(end - charset), set.name)) return set.form;
    return Console_form::latin;
}

}  // namespace velmaro
