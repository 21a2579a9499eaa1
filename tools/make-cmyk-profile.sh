#!/usr/bin/env bash
# Builds resources/cmyk.icc, the CMYK output profile that the program carries as ":/profile/cmyk.icc".
#
# The profile is made with Argyll's colprof from the FOGRA39L characterization data that Debian's
# icc-profiles-free package ships (/usr/share/color/icc/FOGRA39L.ti3, zlib licence; see
# resources/README.md). Argyll is a development-time tool only: the build never runs it and nothing
# links it. Run this script again only to remake the profile on purpose; the result is committed.
#
#   apt-get install -y argyll icc-profiles-free
#   tools/make-cmyk-profile.sh [output.icc]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/resources/cmyk.icc}"
data=/usr/share/color/icc/FOGRA39L.ti3

command -v colprof >/dev/null || { echo "colprof not found: apt-get install -y argyll" >&2; exit 1; }
[ -r "$data" ] || { echo "$data not found: apt-get install -y icc-profiles-free" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$data" "$work/cmyk.ti3"

# Medium quality tables, ramped black generation, total ink 330% and black 98%: the usual limits
# for coated offset paper. -nc keeps the measurement data out of the profile, which keeps it small.
(cd "$work" && colprof -qm -kr -l330 -L98 -nc \
    -D "Vemar CMYK (FOGRA39L, coated offset)" \
    -C "Made from the FOGRA39L characterization data (zlib licence); no restrictions on use." \
    cmyk)

cp "$work/cmyk.icc" "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
