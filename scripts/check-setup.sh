#!/usr/bin/env bash
# Checks the set-up on machines unlike a Debian root: the Makefile's package
# step where apt-get, dpkg-query, sudo or root are missing, and the plain CMake
# route with no GoogleTest. A machine without those commands is a PATH of links
# to every command here but them. Needs the release build (make release).
#
#   scripts/check-setup.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=$(mktemp -d)
chmod 755 "$work"   # the checks as another user read its commands
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "setup: FAILED: $*" >&2; failed=1; }

# without NAME COMMAND...: a folder of links to every command but those named.
without() {
    local farm=$work/path-$1 command
    shift
    mkdir -p "$farm"
    for command in /usr/local/bin/* /usr/bin/* /usr/sbin/* /bin/* /sbin/*; do
        [[ -e $command && ! -e $farm/${command##*/} ]] || continue
        [[ " $* " == *" ${command##*/} "* ]] || ln -s "$command" "$farm/"
    done
}
without debian apt apt-get apt-cache dpkg dpkg-query sudo
without debian-no-cmake apt apt-get apt-cache dpkg dpkg-query sudo cmake
without no-apt apt apt-get sudo
without no-sudo sudo

# The package step: name, PATH, the status it must end with, what it must say.
absent=vantor-absent-package
check_deps() {
    local name=$1 path=$2 want=$3 says=$4 status=0 as=()
    shift 4
    [[ $name == "not root"* ]] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    output=$("${as[@]}" env PATH="$path" scripts/deps.sh "$@" 2>&1) || status=$?
    if [[ $status != "$want" || $output != *"$says"* ]]; then
        fail "$name: status $status (not $want), said:"$'\n'"$output"
    elif [[ $output == *"not found"* ]]; then
        fail "$name: a shell error:"$'\n'"$output"
    else
        echo "setup: $name: status $status, says '$says'"
    fi
}
check_deps "no apt-get, no dpkg-query, libraries present" "$work/path-debian" 0 "the packages are not checked" cmake g++
check_deps "no apt-get, no dpkg-query, no cmake" "$work/path-debian-no-cmake" 1 "cmake --build --preset release" cmake g++
check_deps "dpkg-query but no apt-get, a package missing" "$work/path-no-apt" 1 "cmake --install build/release --prefix ~/.local" cmake "$absent"
if [[ $(id -u) == 0 ]] && setpriv --reuid=65534 true 2>/dev/null && setpriv --reuid=65534 test -r scripts/deps.sh; then
    check_deps "not root, no sudo, a package missing" "$work/path-no-sudo" 1 "apt-get install --no-install-recommends $absent" "$absent"
    check_deps "not root, no sudo, nothing missing" "$work/path-no-sudo" 0 "" cmake
else
    echo "setup: the checks as another user need root and a checkout that user can read: not run"
fi

# make release with every library present but apt-get and dpkg-query off the PATH
# (configured first with the full PATH, so its cache names no link made here).
cmake --preset release >/dev/null
if ! output=$(env PATH="$work/path-debian" make --no-print-directory release 2>&1); then
    fail "make release without apt-get and dpkg-query:"$'\n'"$output"
else
    echo "setup: make release without apt-get and dpkg-query: built"
fi

# The plain CMake route: the tests only when their libraries are found, or when asked for.
configure() { env PATH="$work/path-debian" cmake -S "$root" -B "$work/$1" "${@:2}" 2>&1; }
if output=$(configure auto -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) &&
   [[ $output == *"the tests are not built"* && ! -d $work/auto/tests ]]; then
    echo "setup: CMake without GoogleTest: configured, no tests"
else
    fail "CMake without GoogleTest:"$'\n'"$output"
fi
if output=$(configure asked -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DVANTOR_TESTS=ON); then
    fail "CMake with VANTOR_TESTS=ON but no GoogleTest configured anyway"
else
    echo "setup: CMake with VANTOR_TESTS=ON and no GoogleTest: refused"
fi
if output=$(configure found) && [[ -d $work/found/tests ]]; then
    echo "setup: CMake with GoogleTest found: the tests are built"
elif [[ -e /usr/include/gtest/gtest.h && -e /usr/include/vterm.h ]]; then
    fail "CMake with GoogleTest and libvterm present left the tests out:"$'\n'"$output"
fi
home=$work/home
if env PATH="$work/path-debian" HOME="$home" cmake --install build/release --prefix "$home/.local" --strip >/dev/null &&
   shown=$("$home/.local/bin/vantor" --version) && [[ -e $home/.local/share/man/man1/vantor.1.gz ]]; then
    echo "setup: cmake --install build/release --prefix ~/.local --strip: '$shown', manual page there"
else
    fail "cmake --install build/release --prefix ~/.local"
fi
exit "$failed"
