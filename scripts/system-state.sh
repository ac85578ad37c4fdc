#!/usr/bin/env bash
# What a test run must leave as it found it: the links that enable services at
# boot (/etc/systemd, /etc/rc[0-6].d), /usr/sbin/policy-rc.d, and the print servers
# running.
#
#   scripts/system-state.sh > FILE              write the state now
#   scripts/system-state.sh --compare FILE      fail, showing the change, unless it is the same now
#
# The running print servers count only with CI=true, on a machine where no one
# else runs tests meanwhile.
set -euo pipefail

state() {
    echo "# service links"
    find /etc/systemd/system /etc/systemd/user /etc/rc[0-6].d -type l -printf '%p -> %l\n' 2>/dev/null | LC_ALL=C sort
    echo "# /usr/sbin/policy-rc.d"
    if [[ -e /usr/sbin/policy-rc.d ]]; then sha256sum </usr/sbin/policy-rc.d; else echo none; fi
    if [[ ${CI:-} == true ]]; then
        echo "# cupsd processes"
        local process
        for process in /proc/[0-9]*; do
            if [[ $(cat "$process/comm" 2>/dev/null) == cupsd ]]; then tr '\0' ' ' <"$process/cmdline"; echo; fi
        done
    fi
}

if [[ ${1:-} == --compare ]]; then
    if ! changes=$(diff "$2" <(state)); then
        echo "system state: FAILED: the run changed the system (< before, > now):" >&2
        echo "$changes" >&2
        exit 1
    fi
    echo "system state: as before the run ($(grep -c -- ' -> ' "$2") service links, policy-rc.d and print servers unchanged)"
else
    state
fi
