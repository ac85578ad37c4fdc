#!/usr/bin/env bash
# Reads a built binary with readelf and fails unless it has each hardening
# the release build asks for: a position-independent executable, full RELRO
# (a GNU_RELRO segment and BIND_NOW), a stack that is not executable, the
# stack protector (__stack_chk_fail), _FORTIFY_SOURCE (some __*_chk function)
# and, with --stripped, no symbol table or debug information left.
#
#   scripts/check-hardening.sh [--stripped] BINARY...
set -euo pipefail

stripped=0
if [[ ${1:-} == --stripped ]]; then stripped=1; shift; fi
(( $# > 0 )) || { echo "usage: $0 [--stripped] BINARY..." >&2; exit 2; }

failed=0
for binary in "$@"; do
    header=$(LC_ALL=C readelf -hW "$binary")
    dynamic=$(LC_ALL=C readelf -dW "$binary")
    segments=$(LC_ALL=C readelf -lW "$binary")
    sections=$(LC_ALL=C readelf -SW "$binary")
    symbols=$(LC_ALL=C readelf --dyn-syms -W "$binary")
    missing=()
    grep -q 'Type: *DYN' <<<"$header" && grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic" || missing+=(PIE)
    grep -q GNU_RELRO <<<"$segments" || missing+=(GNU_RELRO)
    grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || missing+=(BIND_NOW)
    grep -Eq 'GNU_STACK.* RW  ' <<<"$segments" || missing+=(non-executable-stack)
    grep -q '__stack_chk_fail' <<<"$symbols" || missing+=(stack-protector)
    fortified=$(grep -oE '__[a-z_]+_chk' <<<"$symbols" | grep -vx __stack_chk | sort -u | tr '\n' ' ' || true)
    [[ -n $fortified ]] || missing+=(FORTIFY)
    if (( stripped )); then
        grep -Eq '\] \.(symtab|debug_info) ' <<<"$sections" && missing+=(stripped)
    fi
    cet=$(LC_ALL=C readelf -nW "$binary" | sed -n 's/.*x86 feature: //p')
    if (( ${#missing[@]} )); then
        echo "hardening: FAILED: $binary lacks: ${missing[*]}" >&2
        failed=1
    else
        echo "hardening: $binary: PIE, GNU_RELRO, BIND_NOW, non-executable stack, __stack_chk_fail," \
             "fortified: ${fortified% }$( ((stripped)) && echo ", stripped")${cet:+, x86 feature: $cet}" \
             "($(stat -c %s "$binary") bytes)"
    fi
done
exit "$failed"
