#!/usr/bin/env bash
# The Makefile's set-up step: installs those of the Debian packages named that
# are missing, through apt-get, as root or through sudo.
#
#   scripts/deps.sh PACKAGE...        install what is missing
#   scripts/deps.sh --clang-runtime   print the package that holds the installed
#                                     clang's sanitizer and libFuzzer runtime
#
# No package install starts or enables a system service: while apt-get runs, a
# policy-rc.d that denies every start stands at /usr/sbin/policy-rc.d (the
# place invoke-rc.d and deb-systemd-invoke read), and afterwards the links in
# /etc/systemd and /etc/rc[0-6].d that the install made are removed, so a print
# server installed for the tests (which start a private one of their own) does
# not start at boot either. A policy-rc.d that was already there is put back.
#
# Where there is no dpkg-query (another distribution), nothing is checked and
# the build goes on; where packages are missing and cannot be installed (no
# apt-get, or neither root nor sudo), it says what to do and exits 1.
set -euo pipefail

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

say() { printf '%s\n' "$@" >&2; }

cmake_route() {
    say "Then build and install with CMake alone, as yourself (README.md, 'Building with CMake alone'):" \
        "    cmake --preset release" \
        "    cmake --build --preset release" \
        "    cmake --install build/release --prefix ~/.local --strip"
}

clang_runtime() {
    local major runtime
    major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -1)
    if [[ -z $major ]]; then
        say "deps: clang is not installed, so its runtime package is unknown"
        exit 1
    fi
    # Already there: name the package that holds it, which is then installed.
    runtime=$(clang -print-file-name="libclang_rt.fuzzer-$(uname -m).a")
    if [[ $runtime == /* && -e $runtime ]] && dpkg-query -S "$runtime" 2>/dev/null | head -1 | cut -d: -f1; then
        return
    fi
    # Debian 12 and later split the runtime out of libclang-common-N-dev.
    local candidate
    for candidate in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
        if apt-cache policy "$candidate" 2>/dev/null | grep -q 'Candidate: [^(]'; then
            echo "$candidate"
            return
        fi
    done
    echo "libclang-rt-$major-dev"
}

# Every link that starts or stops a service with the system (not the one-off
# tasks of rcS.d), one a line.
service_links() {
    find /etc/systemd/system /etc/systemd/user /etc/rc[0-6].d -type l 2>/dev/null | LC_ALL=C sort
}

# As root: apt-get install with service starts denied, then the new links removed.
install_as_root() {
    export DEBIAN_FRONTEND=noninteractive
    # Not local: the EXIT trap reads them once the function has returned.
    policy=/usr/sbin/policy-rc.d
    ours=$(mktemp) saved="" placed=0
    local marker='# vantor scripts/deps.sh: no service starts while it installs packages'

    printf '#!/bin/sh\n%s; remove this file if no such install runs.\nexit 101\n' "$marker" >"$ours"
    chmod 755 "$ours"
    if [[ -e $policy || -L $policy ]] && ! grep -qF "$marker" "$policy"; then
        saved=$(mktemp)
        cp -a "$policy" "$saved"
    fi
    local before
    before=$(service_links)
    # A link (an alternative) is put back as the link it was, never written through.
    restore() {
        if (( placed )); then rm -f "$policy"; fi
        if [[ -n $saved ]]; then cp -a "$saved" "$policy" && rm -f "$saved"; fi
        rm -f "$ours"
    }
    trap restore EXIT
    trap 'exit 130' INT TERM HUP
    placed=1
    rm -f "$policy"
    install -m 755 "$ours" "$policy"

    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "$@"

    local link removed=()
    while IFS= read -r link; do
        [[ -n $link ]] || continue
        rm -f "$link"
        removed+=("$link")
    done < <(LC_ALL=C comm -13 <(printf '%s\n' "$before") <(service_links))
    if (( ${#removed[@]} )); then
        say "deps: the packages' services stay off; removed the links their install made:" "${removed[@]/#/    }"
    fi
}

case ${1:-} in
    --clang-runtime) clang_runtime; exit ;;
    --as-root) shift; install_as_root "$@"; exit ;;
esac

if ! command -v dpkg-query >/dev/null; then
    if command -v cmake >/dev/null; then
        say "deps: no dpkg-query here, so the packages are not checked; should the build stop for a" \
            "library, README.md ('Building with CMake alone') names the packages for Debian, Fedora and Arch."
        exit 0
    fi
    say "deps: this system has no apt-get or dpkg-query, and no cmake." \
        "Install with your system's package manager the equivalents of these Debian packages:" \
        "    $*" \
        "(README.md, 'Building with CMake alone', names them for Fedora and Arch)."
    cmake_route
    exit 1
fi

missing=()
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
(( ${#missing[@]} )) || exit 0

if ! command -v apt-get >/dev/null; then
    say "deps: these packages are missing, and there is no apt-get to install them:" \
        "    ${missing[*]}" \
        "Install them, or your system's packages of the same libraries and tools, as root."
    cmake_route
    exit 1
fi
if [[ $(id -u) == 0 ]]; then
    say "Installing: ${missing[*]}"
    install_as_root "${missing[@]}"
elif command -v sudo >/dev/null; then
    say "Installing (through sudo): ${missing[*]}"
    sudo "$self" --as-root "${missing[@]}"
else
    say "deps: installing packages needs root, and sudo is not installed. Either run, as root (su -):" \
        "    apt-get install --no-install-recommends ${missing[*]}" \
        "and then this make command again as yourself, or run this make command as root."
    exit 1
fi
