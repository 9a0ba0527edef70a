#!/usr/bin/env bash
# Regenerates imaging/profiles/cmyk_press.icc.z, the built-in CMYK press profile, from the
# FOGRA39L characterisation data (coated offset, ISO 12647-2) that Debian's
# icc-profiles-free ships under the zlib licence, with ArgyllCMS's colprof.
# Needs: apt-get install icc-profiles-free argyll python3. The build needs neither; it
# embeds the compressed file as it is in the repository.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
data="${FOGRA39L_TI3:-/usr/share/color/icc/FOGRA39L.ti3}"
out="$here/imaging/profiles/cmyk_press.icc.z"

[ -r "$data" ] || { echo "missing $data (apt-get install icc-profiles-free)" >&2; exit 1; }
command -v colprof >/dev/null || { echo "missing colprof (apt-get install argyll)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$data" "$work/press.ti3"

# Lab cLUT at medium quality, ramp black generation, 330 % total ink (the paper types 1
# and 2 limit of the print condition), a low-quality B2A table (the program only reads
# the A2B direction), and no copy of the measurements inside the profile.
(cd "$work" && colprof -qm -kr -l330 -bl -nc \
  -D "CMYK Coated Press (FOGRA39L)" \
  -C "Built from FOGRA39L characterisation data (Fogra; ti3 by Kai-Uwe Behrmann, zlib licence)" \
  press >/dev/null)

python3 - "$work/press.icc" "$out" <<'PY'
import sys, zlib
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(zlib.compress(data, 9))
print(f"{sys.argv[2]}: {len(data)} bytes, {len(zlib.compress(data, 9))} compressed")
PY
