#!/usr/bin/env bash
# Times strong (AES-256) archives of the benchmark tree: selvane-zip create --aes -0 against
# 7-Zip writing AES-256 stored ZIP on one thread, and selvane-zip extract against 7-Zip
# extracting on one thread, both reading the same archive (ours). Runs are paired: each run
# times both tools back to back, alternating which goes first, and the paired ratios
# selvane/7zz are reported with the medians; the target is a ratio of at most 0.8 both ways.
# Key derivation (PBKDF2, 1000 iterations per entry) dominates a tree of many small files; we
# spread it over every core, 7-Zip is given one thread as in its own single-threaded setting.
# Outputs go to BENCH_OUT (default a folder in /dev/shm), so that what is timed is the tools'
# own work, not the disk's.
# Usage: strong_bench.sh [RUNS] (default 5). Needs the build in ../build and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${SELVANE_BUILD:-$here/../build}
cli=$build/selvane-zip
runs=${1:-5}
work=${BENCH_DIR:-/tmp/selvane-bench}
password=bench-password
out_root=${BENCH_OUT:-/dev/shm/selvane-strong-bench}
mkdir -p "$work" "$out_root"
bash "$here/make_tree.sh" "$work/tree"
printf '%s' "$password" > "$work/password"
# The ratio leans on every core being free for our key derivation: the load is part of a figure.
echo "tree: $(find "$work/tree" -type f | wc -l) files, $(du -sm "$work/tree" | cut -f1) MB;" \
  "$(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Prints "seconds user_seconds peak_kb" of one command run in the tree.
timed() {
  (cd "$work/tree" && /usr/bin/time -f '%e %U %M' -o "$work/time" "$@" >/dev/null)
  cat "$work/time"
}

create() {
  local tool=$1 out=$out_root/$1.zip
  rm -f "$out"; sync
  case $tool in
    selvane) timed "$cli" create "$out" -0 -r --aes --password-file "$work/password" . ;;
    7zz) timed 7zz a -tzip -mx0 -mem=AES256 -mmt1 -bd "-p$password" "$out" . ;;
  esac
}

extract() {
  local tool=$1 archive=$out_root/selvane.zip out=$out_root/out
  rm -rf "$out"; mkdir -p "$out"; sync
  case $tool in
    selvane) timed "$cli" extract "$archive" -d "$out" --overwrite always \
      --password-file "$work/password" ;;
    7zz) timed 7zz x -mmt1 -y -bd "-p$password" "-o$out" "$archive" ;;
  esac
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

for step in create extract; do
  declare -A times=() users=() mem=()
  ratios=()
  for ((r = 0; r < runs; r++)); do
    # The archive both extractions read is ours, written by the create step.
    [[ $step == extract && ! -f $out_root/selvane.zip ]] && create selvane >/dev/null
    order=(selvane 7zz)
    ((r % 2)) && order=(7zz selvane)
    for tool in "${order[@]}"; do
      read -r t u m < <($step "$tool")
      times[$tool]+="$t "; users[$tool]+="$u "; mem[$tool]=$m
      eval "last_$tool=$t"
    done
    ratios+=("$(awk -v a="$last_selvane" -v b="$last_7zz" 'BEGIN{print a/b}')")
  done
  echo "== strong $step ($runs paired runs)"
  for tool in selvane 7zz; do
    med=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    umed=$(tr ' ' '\n' <<<"${users[$tool]}" | grep . | median)
    echo "  $tool: median ${med}s wall, ${umed}s user, peak ${mem[$tool]} KB"
  done
  echo "  paired ratios selvane/7zz: ${ratios[*]}"
  echo "  selvane/7zz paired ratio median: $(printf '%s\n' "${ratios[@]}" | median) (target <= 0.8)"
  echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  unset times users mem
done
rm -rf "$out_root"
