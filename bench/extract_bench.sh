#!/usr/bin/env bash
# Times selvane-zip extract against Info-ZIP unzip and 7-Zip (one thread) on the benchmark
# tree, (a) stored with traditional encryption (zip -0 -P) and (b) deflated (zip -6), in
# interleaved runs; reports the median of each, the paired ratios to unzip, and peak memory.
# The "decryption alone" line is our own cipher decrypting the stored archive's bytes in memory:
# the limit an extraction of (a) can approach. Outputs go to BENCH_OUT (default a folder in
# /dev/shm), so that what is timed is the tools' own work, not the disk's.
# Processor time (user + system, every thread) is shown beside wall time, and the load average
# before and after.
# Usage: [THREADS=N] extract_bench.sh [RUNS] (default 5); THREADS passes -j N to selvane-zip
# (default: every core). Needs the build in ../build and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${SELVANE_BUILD:-$here/../build}
cli=$build/selvane-zip
runs=${1:-5}
work=${BENCH_DIR:-/tmp/selvane-bench}
password=bench-password
out_root=${BENCH_OUT:-/dev/shm/selvane-bench}
mkdir -p "$work" "$out_root"
bash "$here/make_tree.sh" "$work/tree"
[[ -f "$work/stored.zip" ]] || (cd "$work/tree" && zip -q -r -0 -P "$password" ../stored.zip .)
[[ -f "$work/deflated.zip" ]] || (cd "$work/tree" && zip -q -r -6 ../deflated.zip .)
printf '%s' "$password" > "$work/password"
echo "archives: stored+encrypted $(du -m "$work/stored.zip" | cut -f1) MB, deflated $(du -m "$work/deflated.zip" | cut -f1) MB"

jobs=()
[[ -n ${THREADS:-} ]] && jobs=(-j "$THREADS")
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs one tool on one archive into a fresh folder; prints "seconds peak_kb processor_seconds".
measure() {
  local tool=$1 archive=$2 out=$out_root/out
  rm -rf "$out"; mkdir -p "$out"; sync
  local cmd
  case $tool in
    selvane) cmd=("$cli" extract "$archive" -d "$out" --overwrite always --password-file "$work/password" "${jobs[@]}") ;;
    unzip) cmd=(unzip -q -o -P "$password" "$archive" -d "$out") ;;
    7zz) cmd=(7zz x -mmt=1 -y -bd -p"$password" "-o$out" "$archive") ;;
  esac
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "${cmd[@]}" >/dev/null
  awk '{print $1, $2, $3 + $4}' "$work/time"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

for kind in stored deflated; do
  archive=$work/$kind.zip
  declare -A times=() mem=() cpu=()
  ratios_selvane=() ratios_7zz=() ratios_limit=() limits=()
  for ((r = 0; r < runs; r++)); do
    if [[ $kind == stored ]]; then
      limit=$(SELVANE_BENCH_ARCHIVE=$archive "$build/bench/crypt_bench" \
        --benchmark_filter='BM_DecryptArchive' --benchmark_format=csv 2>/dev/null |
        awk -F, '/BM_DecryptArchive/ {print $3/1000}')
      limits+=("$limit")
    fi
    for tool in unzip selvane 7zz; do
      read -r t m c < <(measure "$tool" "$archive")
      times[$tool]+="$t "
      cpu[$tool]+="$c "
      mem[$tool]=$m
      eval "last_$tool=$t"
    done
    ratios_selvane+=("$(awk -v a="$last_selvane" -v b="$last_unzip" 'BEGIN{print a/b}')")
    ratios_7zz+=("$(awk -v a="$last_7zz" -v b="$last_unzip" 'BEGIN{print a/b}')")
    [[ $kind == stored ]] &&
      ratios_limit+=("$(awk -v a="$last_selvane" -v b="$limit" 'BEGIN{print a/b}')")
  done
  echo "== $kind ($runs interleaved runs)"
  for tool in unzip selvane 7zz; do
    med=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    cmed=$(tr ' ' '\n' <<<"${cpu[$tool]}" | grep . | median)
    echo "  $tool: median ${med}s, processor ${cmed}s, peak ${mem[$tool]} KB"
  done
  echo "  selvane/unzip paired ratio median: $(printf '%s\n' "${ratios_selvane[@]}" | median)"
  echo "  7zz/unzip paired ratio median: $(printf '%s\n' "${ratios_7zz[@]}" | median)"
  if [[ $kind == stored ]]; then
    echo "  decryption alone: median $(printf '%s\n' "${limits[@]}" | median)s"
    echo "  selvane/decryption-alone paired ratio median: $(printf '%s\n' "${ratios_limit[@]}" | median)"
  fi
  unset times mem cpu
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "selvane-zip ran ${jobs[*]:-with every core}"
rm -rf "$out_root"
