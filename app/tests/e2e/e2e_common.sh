# Shared by the end-to-end scripts (sourced): checks the display and tools, copies the
# program folder into a temporary one, starts the program and waits for its window, and
# closes it with Ctrl+Q. Expects app_dir and shipped_ini to be set; without app_dir the
# caller sets program to an installed program that runs in place.

fail() { echo "FAIL: $*" >&2; exit 1; }

# need TOOL...: every tool must be on PATH.
need() {
  [ -n "${DISPLAY:-}" ] || fail "no X display (xvfb-run missing? run scripts/setup.sh)"
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/setup.sh)"
  done
}

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${app_dir:-}" ]; then
  cp "$app_dir"/zetview "$app_dir"/OstrelZET_*.lng "$work"/
  cp "$app_dir"/OstrelZET_QuickStart_*.pdf "$app_dir"/history_ostrel_zet_*.pdf "$work"/ 2>/dev/null || true
  cp "$app_dir"/OstrelZET.png "$app_dir"/Ostrel_3_1.png "$work"/ 2>/dev/null || true
  cp "$shipped_ini" "$work"/OstrelZET.ini
  program="$work"/zetview
fi
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# start_and_wait [ARG...]: starts the program; sets pid and wid once its window shows.
start_and_wait() {
  "$program" "$@" >"$work"/log 2>&1 &
  pid=$!
  wid=
  for _ in $(seq 1 300); do
    wid=$(xdotool search --onlyvisible --name '^OSTREL Zetview$' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$work"/log >&2; fail "the program ended before showing its window"; }
    sleep 0.2
  done
  [ -n "$wid" ] || { cat "$work"/log >&2; fail "no window titled \"OSTREL Zetview\" within 60 s"; }
  sleep 2  # let it paint
}

# quit: Ctrl+Q must close the window and end the program cleanly.
quit() {
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
  xdotool key --clearmodifiers ctrl+q
  for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then fail "the window did not close on Ctrl+Q"; fi
  local rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || { cat "$work"/log >&2; fail "the program exited with $rc"; }
}
