#!/usr/bin/env bash
# Builds a release and runs the program's main job. Until the viewer window exists
# that job is zetinfo: it prints the parameters of the image file given as argument.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target zetinfo
exec "$build/tools/zetinfo/zetinfo" "$@"
