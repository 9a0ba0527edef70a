#!/usr/bin/env bash
# Builds the test configuration (AddressSanitizer + UndefinedBehaviorSanitizer,
# warnings as errors), runs a short fuzz smoke (20 s per target, fixed seed) that fails on
# any crash, leak, timeout or out-of-memory input, then every test through CTest, whose
# summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZET_SANITIZE=ON -DZET_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
ZET_FUZZ_SEED=1 bash scripts/fuzz.sh 20
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
