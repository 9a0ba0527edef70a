#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while, seeded with the real
# files of ../shared/corpus (when present) and tests/data that suit it.
#
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET ...]
#
# ZET_FUZZ_SEED=N fixes libFuzzer's random seed, so a short smoke run (the test command's)
# walks the same inputs each time.
#
# Crash inputs are kept in build/fuzz/findings/<target>/; each one becomes a regression
# test in tests/data once understood.
set -euo pipefail
set -f  # seed patterns are for find, not for the shell
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
seed_option=()
[ -n "${ZET_FUZZ_SEED:-}" ] && seed_option=(-seed="$ZET_FUZZ_SEED")
shift || true
bash "$root/scripts/setup.sh"

build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DZET_FUZZ=ON -DZET_APP=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# File name patterns that seed each target; a target not listed gets every small file.
seed_patterns() {
  case "$1" in
    bmp_fuzzer) echo "*.bmp *.dib *.rle" ;;
    gif_fuzzer) echo "*.gif" ;;
    png_fuzzer) echo "*.png *.apng" ;;
    jpeg_fuzzer) echo "*.jpg *.jpeg *.JPG *.JPEG *.jpe *.jfif" ;;
    pcx_fuzzer) echo "*.pcx *.dcx" ;;
    tga_fuzzer) echo "*.tga *.TGA" ;;
    pnm_fuzzer) echo "*.pbm *.pgm *.ppm *.pnm *.PBM *.wbmp" ;;
    ico_fuzzer) echo "*.ico *.cur" ;;
    tiff_fuzzer) echo "*.tif *.tiff *.TIF *.TIFF *.dng" ;;
    exif_fuzzer) echo "*.jpg *.jpeg *.JPG *.tif" ;;
    jpeg2000_fuzzer) echo "*.jp2 *.j2k *.jpc *.j2c *.jpf *.jpx *.jph" ;;
    dicom_fuzzer) echo "*.dcm *.dic" ;;
    raw_fuzzer) echo "*.kdc *.KDC *.crw *.cr2 *.raf *.mrw *.rw2 *.x3f *.dng *.nef *.orf *.arw" ;;
    jpeg_lossless_fuzzer) echo "*.jpg *.jpeg" ;;
    ccitt_fuzzer) echo "ccitt-*.bin" ;;  # and the strips scripts/ccitt_seeds.py cuts
    psd_fuzzer) echo "*.psd *.psb" ;;
    dds_fuzzer) echo "*.dds" ;;
    heif_fuzzer) echo "*.heic *.heif *.avif *.HEIC" ;;
    webp_fuzzer) echo "*.webp" ;;
    jxl_fuzzer) echo "*.jxl" ;;
    *) echo "*" ;;
  esac
}

# Seconds one input may take. CharLS (JPEG-LS inside DICOM) is not ours and spends a few
# seconds of CPU on some corrupt frames before it refuses them: slow, but it ends.
input_timeout() {
  case "$1" in
    dicom_fuzzer) echo 60 ;;
    *) echo 10 ;;
  esac
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  while read -r t; do targets+=("$t"); done < <(find "$build/fuzz" -maxdepth 1 -type f -name '*_fuzzer' -printf '%f\n' | sort)
fi

status=0
for target in "${targets[@]}"; do
  seeds="$build/seeds/$target"
  findings="$build/findings/$target"
  mkdir -p "$seeds" "$findings"
  read -ra patterns <<<"$(seed_patterns "$target")"
  for pattern in "${patterns[@]}"; do
    for dir in "$root/../shared/corpus" "$root/tests/data"; do
      [ -d "$dir" ] || continue
      find "$dir" -type f -name "$pattern" -size -256k -exec cp -n {} "$seeds/" \; 2>/dev/null || true
    done
  done
  # The fax decoders read bare strips: their seeds are cut from the corpus's fax pages.
  if [ "$target" = ccitt_fuzzer ] && [ -d "$root/../shared/corpus" ]; then
    /usr/bin/python3 "$root/scripts/ccitt_seeds.py" "$root/../shared/corpus" "$seeds" >/dev/null 2>&1 || true
  fi
  echo "== $target: ${seconds}s, $(ls "$seeds" | wc -l) seeds"
  if ! (cd "$findings" && ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
        "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$(input_timeout "$target")" \
        -max_len=262144 -print_final_stats=1 "${seed_option[@]}" "$seeds" 2>&1 | grep -E "stat::number_of_executed_units|ERROR|SUMMARY|Done"); then
    :
  fi
  if ls "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-* >/dev/null 2>&1; then
    echo "!! $target found failing inputs in $findings"
    status=1
  fi
done
exit $status
