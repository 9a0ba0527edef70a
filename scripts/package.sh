#!/usr/bin/env bash
# Builds a release and the Debian package build/release/zetview_<version>_<arch>.deb;
# install it with: sudo apt install ./build/release/zetview_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target zetview
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
ls "$build"/zetview_*.deb
