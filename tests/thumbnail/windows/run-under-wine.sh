#!/bin/sh
# Runs a Windows program of the thumbnail tests under wine64, headless, in a prefix of its own:
#   run-under-wine.sh PREFIX PROGRAM [ARGUMENTS...]
# The prefix is made on first use (wineboot, a few seconds). The stand-in colour system (our own
# mscms.dll, beside the module) replaces wine's, which is built on a colour-management engine.
set -u
prefix="$1"
shift
wine="$(command -v wine64 || true)"
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver="$(command -v wineserver || true)"
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY=
# Wine's server keeps its socket directory (and a lock file that outlives the server) in TMPDIR:
# beside the prefix, not in the system's temporary folder.
mkdir -p "$prefix.tmp"
export TMPDIR="$prefix.tmp"
export WINEDLLOVERRIDES="mscms=n;mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    start=$(date +%s)
    "$wine" wineboot -i >"$prefix.boot.log" 2>&1
    echo "wine prefix made in $(( $(date +%s) - start )) s"
fi
"$wine" "$@"
status=$?
# The prefix's server would otherwise linger, holding ctest's output pipe.
"$wineserver" -k >/dev/null 2>&1
exit $status
