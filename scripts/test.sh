#!/usr/bin/env bash
# Set up and run every test: the suites in a normal build, again under ASan and UBSan, then
# each fuzz target for a bounded time. One script, locally and in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check_layers.sh
bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== tests (RelWithDebInfo)"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== tests under AddressSanitizer and UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSELVANE_SANITIZE=ON \
  -DSELVANE_BENCH=OFF >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The suites of the parallel paths (tests/parallel_*_test.cpp) once more under ThreadSanitizer,
# which sees a data race between workers even when the run happens to give the right bytes.
echo "== parallel suites under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVANE_TSAN=ON \
  -DSELVANE_BENCH=OFF >/dev/null
parallel_suites=()
for src in tests/parallel_*_test.cpp; do
  [[ -e "$src" ]] && parallel_suites+=("$(basename "$src" .cpp)")
done
if ((${#parallel_suites[@]})); then
  cmake --build build-tsan --target "${parallel_suites[@]}"
  for suite in "${parallel_suites[@]}"; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$suite"
  done
fi

echo "== fuzz targets (libFuzzer, ASan, UBSan)"
fuzz_seconds=${SELVANE_FUZZ_SECONDS:-30}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DSELVANE_FUZZ=ON -DSELVANE_TESTS=OFF -DSELVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz
# unzip_fuzz runs twice: the second time with openat2 refused, so that the per-name walk that
# stands in for it on older kernels meets the same inputs.
runs=(build-fuzz/fuzz/*_fuzz)
[[ -x build-fuzz/fuzz/unzip_fuzz ]] && runs+=("without_openat2:build-fuzz/fuzz/unzip_fuzz")
for run in "${runs[@]}"; do
  target=${run#without_openat2:}
  wrapper=()
  [[ "$run" == without_openat2:* ]] && wrapper=(build/tests/without_openat2)
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=()
  [[ -d "fuzz/corpus/$name" ]] && seeds+=("fuzz/corpus/$name")
  dict=()
  [[ -f "fuzz/$name.dict" ]] && dict+=("-dict=fuzz/$name.dict")
  echo "-- $name${wrapper:+ without openat2} for ${fuzz_seconds}s"
  "${wrapper[@]}" "$target" -max_total_time="$fuzz_seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=0 "${dict[@]}" "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1 || {
    tail -50 "$corpus.log"
    echo "fuzz target $name failed"
    exit 1
  }
  rm -rf "$corpus" "$corpus.log"
done
echo "all tests passed"
