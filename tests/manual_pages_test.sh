#!/usr/bin/env bash
# Keeps the English and the Russian manual page in step. Usage:
#   manual_pages_test.sh MANUAL_TEXTS SOURCE_DIR
# MANUAL_TEXTS is the program that prints every text the tool prints, decoded
# from its code page 866 bytes (manual_texts.cpp). Both pages are rendered as
# man shows them, 80 columns wide; each must render without a warning, have
# the same sections in the same order, quote every one of those texts exactly
# (the page's own word standing for the page's name), and state the same exit
# statuses: the same statuses listed, and the same numbers said of them.
set -euo pipefail
# Cyrillic letters are letters to the matching below.
export LC_ALL=C.UTF-8
texts_program=$1
source_dir=$2
fail() { echo "FAIL: $*"; failed=yes; }
failed=no

# The sections, in order: English heading, Russian heading.
sections="NAME|ИМЯ
SYNOPSIS|ОБЗОР
DESCRIPTION|ОПИСАНИЕ
OPTIONS|ПАРАМЕТРЫ
ARGUMENTS|АРГУМЕНТЫ
FILES|ФАЙЛЫ
EXAMPLES|ПРИМЕРЫ
DIAGNOSTICS|ДИАГНОСТИКА
ENVIRONMENT|ОКРУЖЕНИЕ
EXIT STATUS|КОД ВЫХОДА
SEE ALSO|СМОТРИТЕ ТАКЖЕ"

render() { env -u MAN_KEEP_FORMATTING MANWIDTH=80 man "$@"; }

# The page's section headings, one a line, less the header and footer lines.
headings() { grep -E '^[^ ]' <<<"$1" | sed '1d;$d'; }
# One section's lines, its heading given.
section() { awk -v heading="$2" '$0 == heading { inside = 1; next } inside && /^[^ ]/ { exit } inside' <<<"$1"; }

# Checks one page: the file, its column of the sections table (1 English,
# 2 Russian) and the word it uses for the page's name. Sets the globals
# statuses_<column> and numbers_<column> for the comparison.
check_page() {
    local page=$1 column=$2 placeholder=$3 name
    name=$(basename "$(dirname "$page")")/$(basename "$page")
    local warnings text
    warnings=$(render --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$name: man -l warns: $warnings"
    text=$(render -l "$page" 2>/dev/null)

    local expected_headings
    expected_headings=$(cut -d '|' -f "$column" <<<"$sections")
    [[ $(headings "$text") == "$expected_headings" ]] ||
        fail "$name: the sections are $(headings "$text" | paste -sd ','), not $(paste -sd ',' <<<"$expected_headings")"

    # The rendered text with its lines joined as they were filled: a text
    # that the filling broke across lines is found whole; spaces inside a
    # line are kept, so a text is found only with its own spacing.
    local joined
    joined=$(sed 's/ *$//; s/^ *//' <<<"$text" | tr '\n' ' ')
    local line count=0
    while IFS= read -r line; do
        # Trailing blanks (two of the help's lines end in a space) do not
        # show on a page.
        line=${line%"${line##*[! ]}"}
        count=$((count + 1))
        # Whole: no letter or digit right before or after it, so that a
        # text the page lengthens or shortens by a word's end is not found.
        [[ $joined =~ (^|[^[:alnum:]])"$line"([^[:alnum:]]|$) ]] || fail "$name does not quote the tool's text: $line"
    done < <("$texts_program" "$placeholder")
    ((count > 0)) || fail "$texts_program printed no texts"

    # The statuses: the tags of the exit status section (numbers, and the
    # one for any other), and every number said there.
    local exit_section
    exit_section=$(section "$text" "$(sed -n '10p' <<<"$expected_headings")")
    [[ -n $exit_section ]] || fail "$name: no exit status section"
    printf -v "statuses_$column" '%s' "$(grep -E '^ {7}[^ ]' <<<"$exit_section" | awk '{ print ($1 ~ /^[0-9]+$/) ? $1 : "other" }' | paste -sd ' ')"
    printf -v "numbers_$column" '%s' "$(grep -oE '[0-9]+' <<<"$exit_section" | sort -nu | paste -sd ' ')"
}

check_page "$source_dir/doc/velmaro.1" 1 page
check_page "$source_dir/doc/ru/velmaro.1" 2 страница
[[ -n $statuses_1 && $statuses_1 == "$statuses_2" ]] ||
    fail "the pages list other exit statuses: English $statuses_1, Russian $statuses_2"
[[ $numbers_1 == "$numbers_2" ]] ||
    fail "the pages' exit status sections name other numbers: English $numbers_1, Russian $numbers_2"

[[ $failed == no ]] || exit 1
echo "both pages: sections, the tool's texts and the exit statuses ($statuses_1; $numbers_1) in step"
