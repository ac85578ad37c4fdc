#!/usr/bin/env bash
# Checks the Debian package that `make deb` built:
#  - it holds the stripped, hardened binary and the compressed manual page, and
#    nothing else, all owned by root;
#  - its Depends names the package of every shared library the binary links;
#  - the unpacked binary runs (`vantor --version`);
#  - installed into an empty dpkg root and removed again, it leaves nothing;
#  - as root with CI=true (or VANTOR_REAL_INSTALL=1), and only where no vantor
#    is installed yet: `apt-get install ./vantor_*.deb`, `vantor --version`
#    from the PATH, `apt-get remove vantor`, and nothing of it is left.
#
#   scripts/check-package.sh DEB [VERSION]
set -euo pipefail

deb=$(realpath "$1")
version=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: FAILED: $*" >&2; exit 1; }

# What it holds.
expected=$'./usr/bin/vantor\n./usr/share/bash-completion/completions/vantor\n./usr/share/man/man1/vantor.1.gz\n./usr/share/zsh/site-functions/_vantor'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
[[ $files == "$expected" ]] || fail "it holds"$'\n'"$files"$'\n'"instead of"$'\n'"$expected"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[[ $owners == root/root ]] || fail "files owned by $owners"
[[ $(dpkg-deb -f "$deb" Package) == vantor ]] || fail "the package is not named vantor"
if [[ -n $version ]]; then
    [[ $(dpkg-deb -f "$deb" Version) == "$version"-* ]] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
fi

dpkg-deb -x "$deb" "$work/unpacked"
binary=$work/unpacked/usr/bin/vantor
"$root/scripts/check-hardening.sh" --stripped "$binary" >/dev/null
zcat "$work/unpacked/usr/share/man/man1/vantor.1.gz" | cmp -s - "$root/docs/vantor.1" || fail "the manual page is not docs/vantor.1"
shown=$("$binary" --version) || fail "vantor --version failed"
[[ -z $version || $shown == *"$version"* ]] || fail "vantor --version says '$shown'"

# Depends: the package of each library the binary needs (libm and the dynamic
# loader come with libc6, which Depends names too).
depends=$(dpkg-deb -f "$deb" Depends)
needed=$(readelf -dW "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for soname in $needed; do
    path=$(ldconfig -p | awk -v so="$soname" '$1 == so && / => / {print $NF; exit}')
    [[ -n $path ]] || fail "no $soname on this system"
    owner=$(dpkg-query -S "$path" 2>/dev/null || dpkg-query -S "$(realpath "$path")" 2>/dev/null) || fail "no package holds $path"
    owner=${owner%%:*}
    [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] || fail "Depends lacks $owner (for $soname): $depends"
done

# Into an empty dpkg root and out again.
if [[ $(id -u) == 0 ]]; then
    target=$work/root
    mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/triggers"
    touch "$target/var/lib/dpkg/status" "$target/var/lib/dpkg/available"
    dpkg --root="$target" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i into $target"; }
    [[ -x $target/usr/bin/vantor && -e $target/usr/share/man/man1/vantor.1.gz ]] || fail "dpkg --root installed nothing"
    dpkg --root="$target" -r vantor >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r in $target"; }
    left=$(cd "$target" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
    [[ -z $left ]] || fail "removed, it left behind:"$'\n'"$left"
    left=$(find "$target/var/lib/dpkg/info" -name 'vantor.*')
    [[ -z $left ]] || fail "removed, dpkg still holds $left"
fi

# A real install and removal, on a throwaway machine only.
if [[ $(id -u) == 0 && ( ${CI:-} == true || ${VANTOR_REAL_INSTALL:-} == 1 ) ]]; then
    if dpkg-query -W -f='${Status}' vantor 2>/dev/null | grep -q installed || [[ -e /usr/bin/vantor ]]; then
        echo "package: vantor is installed on this machine already; the real install is not tried" >&2
    else
        remove() { DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vantor >/dev/null 2>&1 || true; }
        trap 'remove; rm -rf "$work"' EXIT
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
            { cat "$work/apt.log" >&2; fail "apt-get install $deb"; }
        shown=$(env -i PATH=/usr/local/bin:/usr/bin:/bin vantor --version) || fail "the installed vantor --version failed"
        listed=$(dpkg-query -L vantor | while read -r f; do [[ -d $f ]] || echo "$f"; done)
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vantor >>"$work/apt.log" 2>&1 ||
            { cat "$work/apt.log" >&2; fail "apt-get remove vantor"; }
        trap 'rm -rf "$work"' EXIT
        for f in $listed; do [[ ! -e $f ]] || fail "apt-get remove left $f"; done
        status=$(dpkg-query -W -f='${Status}' vantor 2>/dev/null || true)
        [[ -z $status || $status == *not-installed ]] || fail "after apt-get remove, dpkg has vantor as '$status'"
        real=" (apt-get install: '$shown' from the PATH; apt-get remove left none of its $(wc -w <<<"$listed") files)"
    fi
fi

echo "package: $(basename "$deb"): $(stat -c %s "$deb") bytes, $(dpkg-deb -f "$deb" Installed-Size) KiB installed;" \
     "$(tr '\n' ' ' <<<"$files")stripped and hardened; Depends: $depends${real:-}"
