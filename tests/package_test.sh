#!/usr/bin/env bash
# Checks the packages scripts/package made in the folder given (build/package
# by default):
# - the .deb files: lintian finds no error in either; each holds the same
#   files and control data but for its architecture, and a static binary for
#   its machine; the amd64 one, installed with dpkg, runs and its manual page
#   is found, and it is removed again; the arm64 one's program runs under
#   qemu-aarch64;
# - the rpm files: architecture, files, requirements and tags; rpmlint with
#   packaging/rpmlint.toml finds no error; each, installed into a scratch
#   root of its own by rpm, dnf and zypper (the clients the README names),
#   converts a page byte for byte (arm64 under qemu), and removing it removes
#   every file; a lower version (made here with cpack from the musl tree
#   beside the packages folder) upgraded by each client leaves one package;
# - the tar.gz archives: layout, owners and modes, the top folder's too; the
#   program converts;
# - the README of the archives, the zip and the msi links to no file that
#   the package lacks;
# - the zip: its files, their modes and times (in UTC);
# - velmaro.exe from the zip imports kernel32 alone, carries its manifest and
#   the version information of the package, and runs under Wine, a page named
#   in Cyrillic included;
# - the msi under Wine: installed unattended into Program Files, a new cmd
#   finds velmaro by PATH; uninstalled, the files and every part of the PATH
#   entry are gone; a lower version (made here with scripts/build-msi, with
#   this PATH entry and with the appended one of earlier installers) and then
#   this one leave one installed product, which a new cmd finds by PATH, and
#   whose uninstall leaves the PATH as it was;
# - every package holds LICENSE, and every Linux package musl's notice
#   (LICENSE.musl), that of the musl package installed here, whose version
#   the Debian copyright file names; SHA256SUMS names and matches them all.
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

# examples/index.htm's result, byte for byte: CR LF after every line but the
# last.
source_tree=$(cd "$here/.." && pwd)
expected_result=$work/index.htm.php.expected
{
    sed 's/$/\r/' <<'EOF'
'<html>' . "\n".
'<head><title>Anna'."'s page</title></head>" . "\n\n".
'<body>' . "\n".
'  <p class="price">Tea: $3 \\ cup</p>' . "\n".
'</body>' . "\n".
EOF
    printf '%s' "'</html>';"
} >"$expected_result"
# Runs a command on index.htm in a new folder of its own, named first; it must
# write the result above.
check_converts() {
    local folder=$work/$1
    shift
    mkdir "$folder"
    cp "$source_tree/examples/index.htm" "$folder/"
    local status=0
    (cd "$folder" && "$@" index.htm >"$folder/out" 2>&1 </dev/null) || status=$?
    [[ $status -eq 0 ]] || fail "$* index.htm exits with $status: $(tr -d '\r' <"$folder/out")"
    cmp -s "$folder/index.htm.php" "$expected_result" || fail "$* index.htm does not write the expected result"
}
# The licence every package ships, word for word.
check_license() {
    cmp -s "$1" "$source_tree/LICENSE" || fail "$2: no LICENSE, or another text than the source's"
}
# musl's notice, which every Linux package ships with its static binary.
check_musl_notice() {
    cmp -s "$1" "$source_tree/packaging/musl-copyright" || fail "$2: no LICENSE.musl, or another text than musl's notice"
}
# The files a README links to (relative links, the part before any #), one a
# line.
readme_links() {
    grep -o '\]([^)]*)' "$1" | sed 's/^](//; s/)$//; s/#.*//' | grep -Ev '^([a-z]+:|$)' | LC_ALL=C sort -u
}
# A README in the folder given must link to files that folder holds.
check_readme_links() {
    local target
    while read -r target; do
        [[ -z $target || -e $1/$target ]] || fail "$2: README.md links to $target, which the package lacks"
    done <<<"$(readme_links "$1/README.md")"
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

# One file in the packages folder by the pattern; prints its path.
one_package() {
    local found
    shopt -s nullglob
    found=("$packages"/$1)
    shopt -u nullglob
    ((${#found[@]} == 1)) || fail "expected one $1 in $packages"
    echo "${found[0]}"
}
deb=$(one_package "velmaro_*_amd64.deb")
arm64_deb=$(one_package "velmaro_*_arm64.deb")
zip=$(one_package "velmaro-*-win64.zip")
version=$(dpkg-deb -f "$deb" Version)
rpms=("$(one_package "velmaro-$version-1.x86_64.rpm")" "$(one_package "velmaro-$version-1.aarch64.rpm")")
archives=("$(one_package "velmaro-$version-x86_64-linux.tar.gz")" "$(one_package "velmaro-$version-aarch64-linux.tar.gz")")
msi=$(one_package "velmaro-$version-win64.msi")
sums=$(one_package SHA256SUMS)

for package in "$deb" "$arm64_deb"; do
    echo "--- lintian $(basename "$package")"
    status=0
    lintian --fail-on error --pedantic -I "$package" >"$work/lintian.log" 2>&1 || status=$?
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
contents "$deb" | grep -qx -- "-rw-r--r-- root/root ./usr/share/doc/velmaro/LICENSE" ||
    fail "no /usr/share/doc/velmaro/LICENSE in $(basename "$deb")"
contents "$deb" | grep -qx -- "-rw-r--r-- root/root ./usr/share/man/ru/man1/velmaro.1.gz" ||
    fail "no /usr/share/man/ru/man1/velmaro.1.gz in $(basename "$deb")"
contents "$deb" | grep -qx -- "-rw-r--r-- root/root ./usr/share/doc/velmaro/LICENSE.musl" ||
    fail "no /usr/share/doc/velmaro/LICENSE.musl in $(basename "$deb")"
# Whatever the umask it was built under: folders 0755, files 0644 or 0755,
# all root's, and the package's own members 0644.
odd_modes=$(contents "$deb" | grep -Ev '^(drwxr-xr-x root/root \./(.*/)?|-rw-r--r-- root/root \./.*[^/]|-rwxr-xr-x root/root \./.*[^/])$' || true)
[[ -z $odd_modes ]] || fail "$(basename "$deb") holds: $odd_modes"
members=$(ar tv "$deb" | awk '{ print $1, $2 }' | sort -u)
[[ $members == "rw-r--r-- 0/0" ]] || fail "the members of $(basename "$deb") are $members"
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
# Each package's program, by the machine it is for: the other packages must
# hold the very same binaries.
declare -A program=(
    [x86_64]=$work/$(basename "$deb" .deb)/usr/bin/velmaro
    [aarch64]=$work/$(basename "$arm64_deb" .deb)/usr/bin/velmaro)
# Runs a program built for the machine named first, arm64's under qemu.
run_for() {
    local machine=$1
    shift
    if [[ $machine == aarch64 ]]; then qemu-aarch64 "$@"; else "$@"; fi
}
check_license "$work/$(basename "$deb" .deb)/usr/share/doc/velmaro/LICENSE" "$(basename "$deb")"
# LICENSE holds the copyright file's terms: its text is the Expat licence
# paragraph there, less the one-space indent and the "." of an empty line.
awk 'body && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next } { body = ($0 == "License: Expat") }' \
    "$work/$(basename "$deb" .deb)/usr/share/doc/velmaro/copyright" >"$work/expat"
tail -n +3 "$source_tree/LICENSE" | cmp -s - "$work/expat" || fail "LICENSE does not hold the copyright file's terms"
# musl's notice: the installed musl package's copyright file, of the version
# the program's paragraph of the copyright file names.
debian_docs=$work/$(basename "$deb" .deb)/usr/share/doc/velmaro
check_musl_notice "$debian_docs/LICENSE.musl" "$(basename "$deb")"
cmp -s "$source_tree/packaging/musl-copyright" /usr/share/doc/musl/copyright ||
    fail "packaging/musl-copyright is not the installed musl's notice (/usr/share/doc/musl/copyright)"
musl_version=$(dpkg-query -W -f='${Version}' "musl:$(dpkg --print-architecture)")
grep -qF "(Debian's musl $musl_version," "$debian_docs/copyright" ||
    fail "the copyright file does not name musl $musl_version, the version installed here"
program_licenses=$(awk '/^Files: usr\/bin\/velmaro$/ { p = 1 } p && /^License: / { sub(/^License: /, ""); print; exit }' \
    "$debian_docs/copyright" | sed 's/ and /\n/g' | LC_ALL=C sort)
musl_licenses=$(sed -n 's/^License: //p' "$debian_docs/LICENSE.musl" | sed 's/^MIT$/Expat/' | LC_ALL=C sort -u)
[[ -z $(LC_ALL=C comm -13 <(echo "$program_licenses") <(echo "$musl_licenses")) ]] ||
    fail "the copyright file's usr/bin/velmaro paragraph names $(echo $program_licenses), not every licence of musl's notice: $(echo $musl_licenses)"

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
# The Russian page, where man looks for a Russian reader, and as the source's.
manual=$(man -w -L ru velmaro 2>&1) || fail "man -w -L ru velmaro: $manual"
[[ $manual == /usr/share/man/ru/man1/velmaro.1.gz ]] || fail "man -w -L ru velmaro finds $manual"
gzip -dc "$manual" | cmp -s - "$source_tree/doc/ru/velmaro.1" ||
    fail "$(basename "$deb"): the Russian manual page is not doc/ru/velmaro.1"
dpkg_ -r velmaro || fail "dpkg -r failed"
installed=no
! is_installed && [[ ! -e /usr/bin/velmaro ]] || fail "velmaro is still there after dpkg -r"

# rpm, quietly: Debian's rpm notes on standard error that it is no Debian
# tool, which is no failure; anything else it says is shown when it fails.
rpm_() {
    "$@" >"$work/rpm.log" 2>&1 && return 0
    grep -Ev "^rpm: (RPM should not be used directly|However assuming you know)" "$work/rpm.log"
    return 1
}
# The arch of an rpm file, as rpm names it.
rpm_machine() { rpm -qp --qf '%{ARCH}' "$1"; }
# What an rpm file holds: modes, owners and names, one a line.
rpm_contents() { rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME} %{FILENAMES}\n]' "$1"; }
expected_rpm_contents="-rwxr-xr-x root root /usr/bin/velmaro
drwxr-xr-x root root /usr/share/doc/velmaro
-rw-r--r-- root root /usr/share/doc/velmaro/writing.md
drwxr-xr-x root root /usr/share/licenses/velmaro
-rw-r--r-- root root /usr/share/licenses/velmaro/LICENSE
-rw-r--r-- root root /usr/share/licenses/velmaro/LICENSE.musl
-rw-r--r-- root root /usr/share/man/man1/velmaro.1.gz
-rw-r--r-- root root /usr/share/man/ru/man1/velmaro.1.gz"
# dnf or zypper, named first, on the root given with the rest of the
# arguments, for the machine of the package at hand (another machine's
# package is installed as it would be there); neither reads a repository.
# What the client says is shown when it fails.
client_() {
    local client=$1 root=$2 status=0
    shift 2
    case $client in
    dnf) dnf --installroot="$root" --releasever=/ --setopt=reposdir=/dev/null --forcearch="$machine" -y "$@" \
        >"$work/client.log" 2>&1 || status=$? ;;
    zypper) printf '[main]\narch = %s\n' "$machine" >"$work/zypp.conf"
        ZYPP_CONF=$work/zypp.conf zypper --non-interactive --root "$root" "$@" >"$work/client.log" 2>&1 || status=$? ;;
    esac
    ((status == 0)) && return 0
    grep -Ev "^rpm: (RPM should not be used directly|However assuming you know)" "$work/client.log"
    return 1
}
# The musl trees scripts/package built the packages from, for the lower
# version the upgrade starts from.
declare -A tree=([x86_64]=$(dirname "$packages")/musl [aarch64]=$(dirname "$packages")/musl-arm64)

for rpm_file in "${rpms[@]}"; do
    name=$(basename "$rpm_file")
    machine=$(rpm_machine "$rpm_file")
    [[ $name == "velmaro-$version-1.$machine.rpm" ]] || fail "$name is for $machine"
    [[ -n ${program[$machine]:-} ]] || fail "$name is for $machine, which no Debian package is for"
    arch_option=()
    [[ $machine == "$(uname -m)" ]] || arch_option=(--ignorearch)

    echo "--- rpmlint $name"
    status=0
    rpmlint -c "$source_tree/packaging/rpmlint.toml" "$rpm_file" >"$work/rpmlint.log" 2>&1 || status=$?
    grep -v '^$' "$work/rpmlint.log" || true
    [[ $status -eq 0 ]] || fail "rpmlint reports errors in $name (status $status)"

    echo "--- rpm -qp $name"
    [[ $(rpm_contents "$rpm_file") == "$expected_rpm_contents" ]] ||
        fail "$name holds other files than expected: $(rpm_contents "$rpm_file")"
    # A static binary needs none of the system's libraries: only rpm's own
    # features may be required.
    requirements=$(rpm -qpR "$rpm_file")
    ! grep -v '^rpmlib(' <<<"$requirements" || fail "$name requires more than rpm's own features"
    [[ $(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{LICENSE}' "$rpm_file") == "velmaro $version 1 MIT" ]] ||
        fail "$name: name, version, release or licence tag is not velmaro $version 1 MIT"
    for tag in SUMMARY DESCRIPTION PACKAGER GROUP VENDOR CHANGELOGTEXT; do
        [[ -n $(rpm -qp --qf "%{$tag}" "$rpm_file" | grep -v '^(none)$') ]] || fail "$name has no $tag"
    done
    [[ $(rpm -qpL "$rpm_file") == "/usr/share/licenses/velmaro/LICENSE
/usr/share/licenses/velmaro/LICENSE.musl" ]] || fail "$name does not mark LICENSE and LICENSE.musl as licence files"


    echo "--- rpm -i, run, rpm -e: $name in a scratch root"
    root=$work/root-$machine
    mkdir "$root"
    rpm_ rpm --root "$root" --initdb || fail "rpm --initdb in $root failed"
    rpm_ rpm --root "$root" -i "${arch_option[@]}" "$rpm_file" || fail "rpm -i $name failed"
    installed_files=$(rpm --root "$root" -ql velmaro)
    [[ $installed_files == "$(rpm -qpl "$rpm_file")" ]] || fail "rpm -ql after rpm -i $name: $installed_files"
    cmp -s "$root/usr/bin/velmaro" "${program[$machine]}" ||
        fail "$name holds another program than the $machine Debian package"
    check_license "$root/usr/share/licenses/velmaro/LICENSE" "$name"
    check_musl_notice "$root/usr/share/licenses/velmaro/LICENSE.musl" "$name"
    gzip -dc "$root/usr/share/man/man1/velmaro.1.gz" | cmp -s - "$source_tree/doc/velmaro.1" ||
        fail "$name: the manual page is not doc/velmaro.1"
    gzip -dc "$root/usr/share/man/ru/man1/velmaro.1.gz" | cmp -s - "$source_tree/doc/ru/velmaro.1" ||
        fail "$name: the Russian manual page is not doc/ru/velmaro.1"
    cmp -s "$root/usr/share/doc/velmaro/writing.md" "$source_tree/doc/writing.md" ||
        fail "$name: /usr/share/doc/velmaro/writing.md is not doc/writing.md"
    check_converts "rpm-$machine" run_for "$machine" "$root/usr/bin/velmaro"
    rpm_ rpm --root "$root" -e velmaro || fail "rpm -e velmaro ($name) failed"
    ! rpm --root "$root" -q velmaro >/dev/null 2>&1 || fail "velmaro is still installed after rpm -e"
    while read -r file; do
        [[ ! -e $root$file ]] || fail "rpm -e left $file"
    done <<<"$installed_files"

    echo "--- rpm -U from a lower version to $name"
    [[ -f ${tree[$machine]}/CPackConfig.cmake ]] || fail "no musl tree at ${tree[$machine]} for the lower version"
    (cd "${tree[$machine]}" && cpack -G RPM -B "$work/cpack-$machine" -D CPACK_PACKAGE_VERSION=0.9.0 \
        -D CPACK_OUTPUT_FILE_PREFIX="$work/lower" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
    lower=$work/lower/velmaro-0.9.0-1.$machine.rpm
    [[ -f $lower ]] || fail "cpack made no $(basename "$lower")"
    root=$work/upgrade-root-$machine
    mkdir "$root"
    rpm_ rpm --root "$root" --initdb || fail "rpm --initdb in $root failed"
    rpm_ rpm --root "$root" -i "${arch_option[@]}" "$lower" || fail "rpm -i $(basename "$lower") failed"
    rpm_ rpm --root "$root" -U "${arch_option[@]}" "$rpm_file" || fail "rpm -U $name failed"
    packages_now=$(rpm --root "$root" -qa)
    [[ $packages_now == "velmaro-$version-1.$machine" ]] || fail "after the upgrade, installed: $packages_now"
    rpm_ rpm --root "$root" -V velmaro || fail "the upgraded files are not $name's"

    # The clients the README names, each into scratch roots of its own, with
    # no repository: the package installs, runs, upgrades a lower version
    # and is removed as its users would do it.
    # zypper refuses an unsigned package without --allow-unsigned-rpm; there
    # is no signing key. zypper remove in a bare root exits with 8 ("Failed
    # to cache rpm database") even where the package is gone: what it leaves
    # is judged by the files.
    for client in dnf zypper; do
        echo "--- $client: install, run, remove; upgrade from a lower version: $name in a scratch root"
        install=(install)
        [[ $client == zypper ]] && install=(install --allow-unsigned-rpm)
        root=$work/$client-root-$machine
        mkdir "$root"
        client_ "$client" "$root" "${install[@]}" "$rpm_file" || fail "$client install $name failed"
        [[ $(rpm --root "$root" -qa) == "velmaro-$version-1.$machine" ]] ||
            fail "after $client install, installed: $(rpm --root "$root" -qa)"
        cmp -s "$root/usr/bin/velmaro" "${program[$machine]}" ||
            fail "$client installed another program than the $machine Debian package"
        check_converts "$client-$machine" run_for "$machine" "$root/usr/bin/velmaro"
        if [[ $client == zypper ]]; then
            client_ zypper "$root" remove velmaro >/dev/null || true
        else
            client_ "$client" "$root" remove velmaro || fail "$client remove velmaro failed"
        fi
        ! rpm --root "$root" -q velmaro >/dev/null 2>&1 || fail "velmaro is still installed after $client remove"
        while read -r file; do
            [[ ! -e $root$file ]] || fail "$client remove left $file"
        done <<<"$installed_files"

        root=$work/$client-upgrade-root-$machine
        mkdir "$root"
        client_ "$client" "$root" "${install[@]}" "$lower" || fail "$client install $(basename "$lower") failed"
        client_ "$client" "$root" "${install[@]}" "$rpm_file" || fail "$client install $name over 0.9.0 failed"
        packages_now=$(rpm --root "$root" -qa)
        [[ $packages_now == "velmaro-$version-1.$machine" ]] || fail "after the $client upgrade, installed: $packages_now"
        rpm_ rpm --root "$root" -V velmaro || fail "the files $client upgraded are not $name's"
    done
done

for archive in "${archives[@]}"; do
    folder=$(basename "$archive" .tar.gz)
    machine=${folder#velmaro-"$version"-}
    machine=${machine%-linux}
    echo "--- $(basename "$archive")"
    [[ -n ${program[$machine]:-} ]] || fail "$(basename "$archive") is for $machine, which no Debian package is for"
    # Modes, owners and names; one folder named as the archive holds all.
    listing=$(tar -tvzf "$archive" --numeric-owner | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k 3)
    expected_listing="drwxr-xr-x 0/0 $folder/
-rw-r--r-- 0/0 $folder/LICENSE
-rw-r--r-- 0/0 $folder/LICENSE.musl
-rw-r--r-- 0/0 $folder/README.md
drwxr-xr-x 0/0 $folder/doc/
-rw-r--r-- 0/0 $folder/doc/writing.md
-rwxr-xr-x 0/0 $folder/velmaro
-rw-r--r-- 0/0 $folder/velmaro.1
-rw-r--r-- 0/0 $folder/velmaro.ru.1"
    [[ $listing == "$expected_listing" ]] || fail "$(basename "$archive") holds: $listing"
    mkdir "$work/$folder.unpacked"
    tar -xzf "$archive" -C "$work/$folder.unpacked"
    unpacked=$work/$folder.unpacked/$folder
    cmp -s "$unpacked/velmaro" "${program[$machine]}" ||
        fail "$(basename "$archive") holds another program than the $machine Debian package"
    check_license "$unpacked/LICENSE" "$(basename "$archive")"
    check_musl_notice "$unpacked/LICENSE.musl" "$(basename "$archive")"
    check_readme_links "$unpacked" "$(basename "$archive")"
    for file in README.md doc/writing.md; do
        cmp -s "$unpacked/$file" "$source_tree/$file" || fail "$(basename "$archive"): $file is not the source's"
    done
    cmp -s "$unpacked/velmaro.1" "$source_tree/doc/velmaro.1" || fail "$(basename "$archive"): velmaro.1 is not doc/velmaro.1"
    cmp -s "$unpacked/velmaro.ru.1" "$source_tree/doc/ru/velmaro.1" ||
        fail "$(basename "$archive"): velmaro.ru.1 is not doc/ru/velmaro.1"
    check_converts "$folder.run" run_for "$machine" "$unpacked/velmaro"
done

echo "--- $(basename "$zip") under Wine"
folder=$(basename "$zip" .zip)
(cd "$work" && cmake -E tar xf "$zip")
zip_files=$(cd "$work" && find "$folder" -type f | LC_ALL=C sort)
[[ $zip_files == "$(printf '%s\n' "$folder"/{LICENSE,README.md,doc/writing.md,velmaro.exe,velmaro.txt,velmaro.ru.txt} | LC_ALL=C sort)" ]] ||
    fail "the zip does not hold exactly velmaro.exe, README.md, LICENSE, doc/writing.md, velmaro.txt and velmaro.ru.txt in $folder/"
check_license "$work/$folder/LICENSE" "$(basename "$zip")"
check_readme_links "$work/$folder" "$(basename "$zip")"
# Each entry's mode and time as the zip stores them (a time with no zone,
# which unpacking takes as local): folders 0755, files 0644 or 0755 whatever
# the umask it was built under, and the time the Debian package's files carry,
# in UTC, to the minute (a zip's seconds are even).
zip_entries=$(python3 -c 'import sys, zipfile
for entry in zipfile.ZipFile(sys.argv[1]).infolist():
    print("%o" % (entry.external_attr >> 16), "%04d-%02d-%02d %02d:%02d" % entry.date_time[:5], entry.filename)' "$zip")
odd_entries=$(grep -Ev "^(40755 .* $folder/.*/|100644 .* $folder/.*[^/]|100755 .* $folder/velmaro.exe)\$" <<<"$zip_entries" || true)
[[ -z $odd_entries ]] || fail "$(basename "$zip") holds: $odd_entries"
deb_time=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time ./usr/bin/velmaro | awk '{ print $4, substr($5, 1, 5) }')
zip_times=$(awk '{ print $2, $3 }' <<<"$zip_entries" | sort -u)
[[ $zip_times == "$deb_time" ]] || fail "$(basename "$zip") holds the times $zip_times, not $deb_time (UTC)"
grep -q "^EXIT STATUS" "$work/$folder/velmaro.txt" || fail "velmaro.txt is no rendered manual page"
# The Russian page as UTF-8 text, its letters whole.
iconv -f UTF-8 -t UTF-8 "$work/$folder/velmaro.ru.txt" >/dev/null 2>&1 || fail "velmaro.ru.txt is not UTF-8"
grep -q "^КОД ВЫХОДА" "$work/$folder/velmaro.ru.txt" || fail "velmaro.ru.txt is no rendered Russian manual page"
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
[[ $folder == "velmaro-$version-win64" ]] || fail "the zip's version is not the Debian package's, $version"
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


echo "--- $(basename "$msi") under Wine"
wine_() { "${fixed_layout[@]}" wine "$@"; }
installed_folder="$WINEPREFIX/drive_c/Program Files/velmaro"
# msiexec with the options given and the installer, unattended; it must succeed.
msiexec_() {
    local status=0
    wine_ msiexec "$1" "$(winepath -w "$2")" /qn >"$work/msiexec.log" 2>&1 </dev/null || status=$?
    [[ $status -eq 0 ]] || fail "msiexec $1 $(basename "$2") /qn exits with $status: $(tr -d '\r' <"$work/msiexec.log")"
}
# The system PATH's entries, one a line.
system_path() {
    wine_ reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH 2>/dev/null |
        tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n'
}
# How often the installed folder stands on the system PATH (Wine may leave an
# empty entry behind where one was taken out, so entries are counted, not the
# whole string compared).
path_entries() { system_path | grep -cix 'C:\\Program Files\\velmaro\\\?' || true; }
# The installed programs named velmaro, from the Uninstall keys: version,
# publisher and whether it can be uninstalled, one product a line.
products() {
    wine_ reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
        awk -F '    ' '/^HKEY/ { if (name == "velmaro") print version "|" publisher "|" (uninstall != ""); name = version = publisher = uninstall = "" }
            $2 == "DisplayName" { name = $4 } $2 == "DisplayVersion" { version = $4 }
            $2 == "Publisher" { publisher = $4 } $2 == "UninstallString" { uninstall = $4 }
            END { if (name == "velmaro") print version "|" publisher "|" (uninstall != "") }'
}
# A page converted by a new cmd, in a folder without velmaro: only PATH can
# find it.
not_found_by_path() {
    mkdir "$work/$1"
    cp "$source_tree/examples/index.htm" "$work/$1/"
    (cd "$work/$1" && wine_ cmd /c velmaro index.htm >/dev/null 2>&1 </dev/null) || true
    [[ ! -e $work/$1/index.htm.php ]] || fail "cmd /c velmaro found a velmaro $2"
}

not_found_by_path path-before "before the install"
[[ $(path_entries) -eq 0 && -z $(products) ]] || fail "velmaro is on PATH or installed before the install"
# The system PATH as it is before: an uninstall must give back this very
# value, with no empty entry where the folder stood.
path_before=$(system_path | paste -sd ';')
msiexec_ /i "$msi"
for file in velmaro.exe README.md LICENSE velmaro.txt velmaro.ru.txt doc/writing.md; do
    cmp -s "$installed_folder/$file" "$work/$folder/$file" || fail "the msi installed no $file as the zip holds it"
done
[[ $(path_entries) -eq 1 ]] || fail "the installed folder is not once on the system PATH: $(system_path | paste -sd ';')"
check_converts msi-by-path wine_ cmd /c velmaro
[[ $(products) == "$version|The velmaro developers|1" ]] ||
    fail "not one installed product velmaro $version by The velmaro developers that uninstalls: $(products)"

msiexec_ /x "$msi"
[[ ! -e $installed_folder ]] || fail "msiexec /x left $(find "$installed_folder" | head -5)"
[[ $(system_path | paste -sd ';') == "$path_before" ]] ||
    fail "msiexec /x left a part of the PATH entry: $(system_path | paste -sd ';'), before: $path_before"
[[ -z $(products) ]] || fail "msiexec /x left an installed product: $(products)"
not_found_by_path path-after "after the uninstall"

# An older installer, then this one, then msiexec /x: the older one writing
# its PATH entry as this one does (in front), and as the installers before
# it did (appended). Either way one product stays, a new console finds the
# program by PATH alone, and the uninstall leaves no part of this one's
# entry. An appended entry, taken out by the upgrade, leaves its ";" at the
# end under Wine: there the entries are compared, not the string (so that
# round comes last).
for older_path_value in '[INSTALLDIR];[~]' '[~];[INSTALLDIR]'; do
    echo "--- an older installer (PATH $older_path_value), then $(basename "$msi"), then msiexec /x"
    older=$work/velmaro-0.9.0-win64.msi
    SOURCE_DATE_EPOCH=$(date +%s) "$source_tree/scripts/build-msi" 0.9.0 "$work/$folder" "$older" \
        "$older_path_value" || fail "scripts/build-msi 0.9.0 failed"
    msiexec_ /i "$older"
    [[ $(products) == "0.9.0|The velmaro developers|1" ]] || fail "velmaro 0.9.0 is not installed: $(products)"
    msiexec_ /i "$msi"
    [[ $(products) == "$version|The velmaro developers|1" ]] || fail "not one installed product after the upgrade: $(products)"
    [[ $(path_entries) -eq 1 ]] || fail "after the upgrade, the folder is not once on PATH: $(system_path | paste -sd ';')"
    cmp -s "$installed_folder/velmaro.exe" "$work/$folder/velmaro.exe" || fail "the upgrade did not install velmaro.exe"
    (cd "$work/path-before" && check_help wine_ cmd /c velmaro '-?')
    msiexec_ /x "$msi"
    [[ ! -e $installed_folder && -z $(products) ]] || fail "msiexec /x after the upgrade left the folder or the product"
    path_after=$(system_path | paste -sd ';')
    if [[ $older_path_value == '[~];[INSTALLDIR]' ]]; then
        path_after=$(system_path | grep -v '^$' | paste -sd ';')
    fi
    [[ $path_after == "$path_before" ]] ||
        fail "msiexec /x after the upgrade left a part of the PATH entry: $(system_path | paste -sd ';'), before: $path_before"
done

echo "--- sha256sum -c $(basename "$sums")"
(cd "$packages" && sha256sum -c --strict "$(basename "$sums")") || fail "sha256sum -c failed"
listed=$(awk '{ print $2 }' "$sums" | LC_ALL=C sort)
[[ $listed == "$(cd "$packages" && ls | grep -vx SHA256SUMS | LC_ALL=C sort)" ]] ||
    fail "SHA256SUMS does not name every package: $listed"

echo "package test: PASS ($(cd "$packages" && ls | paste -sd ' '))"
