#!/usr/bin/env bash
# Checks the packages scripts/package made in the folder given (build/package
# by default): lintian finds no error in either .deb; each holds the same files
# and control data but for its architecture, and a static binary for its
# machine; the amd64 one, installed with dpkg, runs and its manual page is
# found, and it is removed again; the arm64 one's program runs under
# qemu-aarch64; velmaro.exe from the zip imports kernel32 alone, carries its
# manifest and the version information of the package, and runs under Wine, a
# page named in Cyrillic included.
# Installs into the system, so it needs root (or sudo).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=$(realpath "${1:-$here/../build/package}")
work=$(mktemp -d)
installed=no
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

cleanup() {
    if [[ $installed == yes ]]; then "${sudo[@]}" dpkg -r velmaro >/dev/null 2>&1 || true; fi
    if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: FAIL: $*"; exit 1; }

# The help, byte for byte, as hex.
expected_help=$(printf '\r\n%s\r\n\r\n%s\r\n\r\n%s\r\n\r\n' "Программа преобразует htm-файл в php-строки" \
    "Использование: velmaro  <имя_файла> " "Итог записывается в файл <имя_файла.php> " |
    iconv -f UTF-8 -t CP866 | od -An -v -tx1)
# Runs a command that must show the help and exit with 0.
check_help() {
    local status=0
    "$@" >"$work/out" 2>/dev/null </dev/null || status=$?
    [[ $status -eq 0 ]] || fail "$* exits with $status"
    [[ $(od -An -v -tx1 "$work/out") == "$expected_help" ]] || fail "$* does not print the help"
}

# dpkg may be busy with another installation for a while.
dpkg_() {
    local try
    for try in $(seq 60); do
        "${sudo[@]}" dpkg "$@" >"$work/dpkg.log" 2>&1 && return 0
        grep -qi "lock" "$work/dpkg.log" || break
        sleep 5
    done
    cat "$work/dpkg.log"
    return 1
}

shopt -s nullglob
debs=("$packages"/velmaro_*_amd64.deb)
arm64_debs=("$packages"/velmaro_*_arm64.deb)
zips=("$packages"/velmaro-*-win64.zip)
shopt -u nullglob
((${#debs[@]} == 1)) || fail "expected one velmaro_<version>_amd64.deb in $packages"
((${#arm64_debs[@]} == 1)) || fail "expected one velmaro_<version>_arm64.deb in $packages"
((${#zips[@]} == 1)) || fail "expected one velmaro-<version>-win64.zip in $packages"
deb=${debs[0]}
arm64_deb=${arm64_debs[0]}
zip=${zips[0]}

for package in "$deb" "$arm64_deb"; do
    echo "--- lintian $(basename "$package")"
    status=0
    lintian --fail-on error "$package" >"$work/lintian.log" 2>&1 || status=$?
    grep -v "running with root privileges" "$work/lintian.log" || true
    [[ $status -eq 0 ]] || fail "lintian reports errors in $(basename "$package")"
done

echo "--- contents, control data and machine of both packages"
# Names, modes and owners of what a package holds; sizes and times aside.
contents() { dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }'; }
[[ $(contents "$arm64_deb") == "$(contents "$deb")" ]] || fail "the arm64 package holds other files than the amd64 one"
contents "$deb" | grep -qx -- "-rwxr-xr-x root/root ./usr/bin/velmaro" || fail "no /usr/bin/velmaro in $(basename "$deb")"
contents "$deb" | grep -qx -- "-rw-r--r-- root/root ./usr/share/doc/velmaro/writing.md.gz" ||
    fail "no /usr/share/doc/velmaro/writing.md.gz in $(basename "$deb")"
# The control data but for the architecture and the installed size.
control() { dpkg-deb -f "$1" | grep -Ev "^(Architecture|Installed-Size):"; }
[[ $(control "$arm64_deb") == "$(control "$deb")" ]] || fail "the packages' control data differ"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "$(basename "$deb") is not for amd64"
[[ $(dpkg-deb -f "$arm64_deb" Architecture) == arm64 ]] || fail "$(basename "$arm64_deb") is not for arm64"
[[ $(basename "$arm64_deb") == "velmaro_$(dpkg-deb -f "$arm64_deb" Version)_arm64.deb" ]] ||
    fail "$(basename "$arm64_deb") is not named after its version"
# Unpacks a package's program; checks it is a static ELF binary for the
# machine given, as readelf names it.
unpack_program() {
    local package=$1 machine=$2 into=$work/$(basename "$1" .deb)
    dpkg-deb -x "$package" "$into"
    readelf -h "$into/usr/bin/velmaro" | grep -Eq "^ +Machine: +$machine\$" ||
        fail "$(basename "$package"): usr/bin/velmaro is no $machine binary"
    ! readelf -l "$into/usr/bin/velmaro" | grep -q INTERP || fail "$(basename "$package"): usr/bin/velmaro is not static"
}
unpack_program "$deb" "Advanced Micro Devices X86-64"
unpack_program "$arm64_deb" AArch64
check_help qemu-aarch64 "$work/$(basename "$arm64_deb" .deb)/usr/bin/velmaro" '-?'

echo "--- dpkg -i, run, dpkg -r"
is_installed() { dpkg-query -W -f='${Status}' velmaro 2>/dev/null | grep -q "install ok installed"; }
is_installed && fail "a velmaro package is installed already; remove it first"
installed=yes
dpkg_ -i "$deb" || fail "dpkg -i failed"
[[ $(dpkg-query -S /usr/bin/velmaro 2>/dev/null) == "velmaro: /usr/bin/velmaro" ]] ||
    fail "/usr/bin/velmaro does not come from the package"
check_help /usr/bin/velmaro '-?'
manual=$(man -w velmaro 2>&1) || fail "man -w velmaro: $manual"
[[ $manual == /usr/share/man/man1/velmaro.1.gz ]] || fail "man -w velmaro finds $manual"
dpkg_ -r velmaro || fail "dpkg -r failed"
installed=no
! is_installed && [[ ! -e /usr/bin/velmaro ]] || fail "velmaro is still there after dpkg -r"

echo "--- $(basename "$zip") under Wine"
folder=$(basename "$zip" .zip)
(cd "$work" && cmake -E tar xf "$zip")
zip_files=$(cd "$work" && find "$folder" -type f | LC_ALL=C sort)
[[ $zip_files == "$(printf '%s\n' "$folder"/{README.md,doc/writing.md,velmaro.exe,velmaro.txt} | LC_ALL=C sort)" ]] ||
    fail "the zip does not hold exactly velmaro.exe, README.md, doc/writing.md and velmaro.txt in $folder/"
grep -q "^EXIT STATUS" "$work/$folder/velmaro.txt" || fail "velmaro.txt is no rendered manual page"
dlls=$(x86_64-w64-mingw32-objdump -p "$work/$folder/velmaro.exe" | awk '/DLL Name:/ { print toupper($3) }' | sort -u)
[[ $dlls == KERNEL32.DLL ]] || fail "velmaro.exe imports $(echo $dlls)"
# The resources read back as resource script text.
x86_64-w64-mingw32-windres -i "$work/$folder/velmaro.exe" -O rc -o "$work/resources.rc" ||
    fail "velmaro.exe has no resources windres can read"
resources=$(<"$work/resources.rc")
has() { grep -qF -- "$1" <<<"$resources" || fail "velmaro.exe: no $2 ($1)"; }
has '1 24 /* RT_MANIFEST */' "manifest"
has '>UTF-8</activeCodePage>' "UTF-8 code page in the manifest"
has '>true</longPathAware>' "long paths in the manifest"
has '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' "Windows 10 in the manifest's supported versions"
version=${folder#velmaro-}
version=${version%-win64}
[[ $deb == */velmaro_${version}_amd64.deb ]] || fail "the zip's version $version is not the package's"
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/velmaro/copyright | sed -n 's/^Copyright: //p' | head -1)
[[ -n $copyright ]] || fail "no copyright line in the package's copyright file"
has "FILEVERSION ${version//./, }, 0" "file version $version"
has "PRODUCTVERSION ${version//./, }, 0" "product version $version"
has "VALUE \"FileVersion\", \"$version\"" "file version text"
has "VALUE \"ProductVersion\", \"$version\"" "product version text"
has 'VALUE "ProductName", "velmaro"' "product name"
has 'VALUE "OriginalFilename", "velmaro.exe"' "file name"
has 'VALUE "FileDescription", "velmaro: ' "description"
has "VALUE \"LegalCopyright\", \"Copyright $copyright\"" "copyright line of the package"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
# Without address randomization, or Wine's heap may cover an address Windows
# needs (tests/CMakeLists.txt says more).
fixed_layout=(setarch "$(uname -m)" -R)
"${fixed_layout[@]}" "$here/wine_boot.sh" || fail "Wine does not start"
check_help "${fixed_layout[@]}" wine "$work/$folder/velmaro.exe" '-?'
# Wine hands the command line over in the Unix locale's character set; the
# manifest's UTF-8 code page lets the name through.
mkdir "$work/pages" && printf x >"$work/pages/страница.htm"
(cd "$work/pages" && LC_ALL=C.UTF-8 "${fixed_layout[@]}" wine "$work/$folder/velmaro.exe" страница.htm >/dev/null 2>&1 </dev/null) ||
    fail "velmaro.exe does not convert страница.htm"
[[ $(<"$work/pages/страница.htm.php") == "'x';" ]] || fail "velmaro.exe wrote no страница.htm.php"

echo "package test: PASS ($(basename "$deb"), $(basename "$arm64_deb"), $(basename "$zip"))"
