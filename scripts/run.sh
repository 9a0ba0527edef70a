#!/usr/bin/env bash
# Builds a release and starts the viewer window, optionally showing the image file given
# as argument. The program folder build/release/app holds the language files, the
# quick-start guides and the settings file OstrelZET.ini.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target zetview
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot" >&2
  echo "open. Start it from a desktop session, or under Xvfb: xvfb-run -a bash scripts/run.sh" >&2
  echo "The built program is $build/app/zetview" >&2
  exit 1
fi
exec "$build/app/zetview" "$@"
