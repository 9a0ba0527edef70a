#!/usr/bin/env bash
# Builds Release, runs the benchmark binary (JSON), measures the peak memory of whole-file
# decodes through zetinfo, and writes bench/RESULTS.md: per reader our time beside the
# fastest peer on the same case, with the machine's description. Not part of the tests.
#
#   bash scripts/bench.sh [EXTRA zet_bench OPTIONS...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZET_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zet_bench zetinfo >/dev/null

work="$build/results"
mkdir -p "$work"
"$build/bench/zet_bench" --benchmark_format=console --benchmark_out_format=json \
  --benchmark_out="$work/bench.json" "$@"

# Large generated files per format, and a tiny one each for the baseline.
rm -rf "$work/files" "$work/info"
mkdir -p "$work/info"
/usr/bin/python3 scripts/bench_results.py make "$work/files"
: >"$work/memory.txt"
for f in "$work"/files/*; do
  name="$(basename "$f")"
  kb=$(/usr/bin/time -f %M "$build/tools/zetinfo/zetinfo" "$f" 2>&1 >"$work/info/$name.json" | tail -1) || true
  echo "$name $kb" >>"$work/memory.txt"
done

/usr/bin/python3 scripts/bench_results.py report "$work" >bench/RESULTS.md
echo "wrote bench/RESULTS.md"
