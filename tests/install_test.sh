#!/usr/bin/env bash
# Installs the build given as the argument into a temporary prefix and checks
# that the program runs from there and its manual page renders without a
# warning.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -x $prefix/bin/velmaro ]] || fail "bin/velmaro is not installed"
page=$prefix/share/man/man1/velmaro.1
[[ -f $page ]] || fail "share/man/man1/velmaro.1 is not installed"

status=0
"$prefix/bin/velmaro" -? >/dev/null || status=$?
[[ $status -eq 0 ]] || fail "the installed velmaro -? exits with $status"

warnings=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man -l warns: $warnings"
text=$(LANG=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
for heading in NAME SYNOPSIS DESCRIPTION FILES EXAMPLES DIAGNOSTICS "EXIT STATUS"; do
    grep -q "^$heading" <<<"$text" || fail "the manual page has no $heading section"
done
grep -q "Входной файл слишком длинный" <<<"$text" || fail "the messages do not render"
# The Russian page, where man looks for it under a Russian locale.
page=$prefix/share/man/ru/man1/velmaro.1
[[ -f $page ]] || fail "share/man/ru/man1/velmaro.1 is not installed"
warnings=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man -l warns on the Russian page: $warnings"
LANG=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^КОД ВЫХОДА" || fail "the Russian page does not render"
echo "installed and rendered"
