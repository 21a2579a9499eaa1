#!/bin/sh
# Writes tests/data/cmm/argyll-reference.txt: reference colours of an independent colour engine for
# the transform tests (Argyll's xicclu, Debian package argyll). Run by hand at development time;
# neither the build nor the tests run Argyll.
#
#   rgb  R G B  L a b  C M Y K  L2 a2 b2
#     R G B: 8-bit sRGB; L a b: sRGB to Lab (Argyll's public-domain sRGB reference profile,
#     relative colorimetric); C M Y K: that Lab through resources/cmyk.icc's B2A1 (0..1);
#     L2 a2 b2: that CMYK through its A2B1 (the round trip).
#   cmyk C M Y K  L a b
#     C M Y K: 8-bit ink values; L a b: resources/cmyk.icc's A2B1 of them.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
srgb=/usr/share/color/argyll/ref/sRGB.icm
cmyk=$here/resources/cmyk.icc
out=$here/tests/data/cmm/argyll-reference.txt
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A 6-step grid of the RGB cube plus 184 fixed pseudo-random colours (400 in all).
awk 'BEGIN {
    for (r = 0; r < 6; r++) for (g = 0; g < 6; g++) for (b = 0; b < 6; b++) print r * 51, g * 51, b * 51;
    s = 14;
    for (i = 0; i < 184 * 3; i++) { s = (s * 1103515245 + 12345) % 2147483648; v[i] = int(s / 65536) % 256; }
    for (i = 0; i < 184; i++) print v[3 * i], v[3 * i + 1], v[3 * i + 2];
}' > "$tmp/rgb8"
awk '{ printf "%.9f %.9f %.9f\n", $1 / 255, $2 / 255, $3 / 255 }' "$tmp/rgb8" > "$tmp/rgb"
xicclu -v0 -ff -ir -pl "$srgb" < "$tmp/rgb" > "$tmp/lab"
xicclu -v0 -fb -ir -pl "$cmyk" < "$tmp/lab" > "$tmp/cmyk"
xicclu -v0 -ff -ir -pl "$cmyk" < "$tmp/cmyk" > "$tmp/lab2"

# CMYK inputs: a 5-step grid of the ink cube (625 colours).
awk 'BEGIN { for (c = 0; c < 5; c++) for (m = 0; m < 5; m++) for (y = 0; y < 5; y++) for (k = 0; k < 5; k++)
    print c * 255 / 4 + 0.5 - (c * 255 / 4 + 0.5) % 1, m * 255 / 4 + 0.5 - (m * 255 / 4 + 0.5) % 1,
          y * 255 / 4 + 0.5 - (y * 255 / 4 + 0.5) % 1, k * 255 / 4 + 0.5 - (k * 255 / 4 + 0.5) % 1 }' > "$tmp/cmyk8"
awk '{ printf "%.9f %.9f %.9f %.9f\n", $1 / 255, $2 / 255, $3 / 255, $4 / 255 }' "$tmp/cmyk8" > "$tmp/cmykin"
xicclu -v0 -ff -ir -pl "$cmyk" < "$tmp/cmykin" > "$tmp/cmyklab"

mkdir -p "$(dirname "$out")"
{
    echo "# Made by tools/make-cmm-reference.sh with $(xicclu 2>&1 | head -1)"
    paste -d' ' "$tmp/rgb8" "$tmp/lab" "$tmp/cmyk" "$tmp/lab2" | awk '{ printf "rgb %d %d %d %.4f %.4f %.4f %.6f %.6f %.6f %.6f %.4f %.4f %.4f\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13 }'
    paste -d' ' "$tmp/cmyk8" "$tmp/cmyklab" | awk '{ printf "cmyk %d %d %d %d %.4f %.4f %.4f\n", $1, $2, $3, $4, $5, $6, $7 }'
} > "$out"
echo "wrote $out"
