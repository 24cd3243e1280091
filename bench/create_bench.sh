#!/usr/bin/env bash
# Times selvane-zip create against Info-ZIP zip and 7-Zip (one thread) on the benchmark tree:
# (a) stored with traditional encryption, (b) deflated at level 6, in interleaved runs; reports
# medians, paired ratios to zip, compressed sizes (also at level 9) and peak memory.
# Archives are written to BENCH_OUT (default a folder in /dev/shm), so that what is timed is the
# tools' own work, not the disk's.
# Processor time (user + system, every thread) is shown beside wall time, and the load average
# before and after.
# Usage: [SETTINGS="0 6 9"] [THREADS=N] create_bench.sh [RUNS] (default 5); THREADS passes -j N
# to selvane-zip (default: every core). Needs the build in ../build and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=${SELVANE_ZIP:-$here/../build/selvane-zip}
runs=${1:-5}
work=${BENCH_DIR:-/tmp/selvane-bench}
password=bench-password
out_root=${BENCH_OUT:-/dev/shm/selvane-bench}
mkdir -p "$work" "$out_root"
bash "$here/make_tree.sh" "$work/tree"
printf '%s' "$password" > "$work/password"

jobs=()
[[ -n ${THREADS:-} ]] && jobs=(-j "$THREADS")
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs one tool at one setting; prints "seconds peak_kb archive_bytes compressed_bytes
# processor_seconds", the
# last being the sum of the entries' compressed sizes (archives differ in their extra fields).
measure() {
  local tool=$1 level=$2 encrypt=$3 out=$out_root/new.zip
  rm -f "$out"; sync
  local cmd
  case $tool in
    selvane)
      cmd=("$cli" create "$out" "-$level" -r . "${jobs[@]}")
      [[ $encrypt == 1 ]] && cmd+=(--password-file "$work/password") ;;
    zip)
      cmd=(zip -q -r "-$level" "$out" .)
      [[ $encrypt == 1 ]] && cmd+=(-P "$password") ;;
    7zz)
      cmd=(7zz a -tzip -mmt=1 -bd "-mx=$level" "$out" .)
      [[ $encrypt == 1 ]] && cmd+=(-mem=ZipCrypto "-p$password") ;;
  esac
  (cd "$work/tree" && /usr/bin/time -f '%e %M %U %S' -o "$work/time" "${cmd[@]}" >/dev/null)
  echo "$(awk '{print $1, $2}' "$work/time") $(stat -c %s "$out")" \
    "$("$cli" list "$out" | tail -1 | awk '{print $2}') $(awk '{print $3 + $4}' "$work/time")"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

run_setting() {
  local label=$1 level=$2 encrypt=$3
  declare -A times=() mem=() size=() packed=() cpu=()
  local ratios_selvane=() ratios_7zz=()
  for ((r = 0; r < runs; r++)); do
    for tool in zip selvane 7zz; do
      read -r t m s p c < <(measure "$tool" "$level" "$encrypt")
      times[$tool]+="$t "; mem[$tool]=$m; size[$tool]=$s; packed[$tool]=$p; cpu[$tool]+="$c "
      eval "last_$tool=$t"
    done
    ratios_selvane+=("$(awk -v a="$last_selvane" -v b="$last_zip" 'BEGIN{print a/b}')")
    ratios_7zz+=("$(awk -v a="$last_7zz" -v b="$last_zip" 'BEGIN{print a/b}')")
  done
  echo "== $label ($runs interleaved runs)"
  for tool in zip selvane 7zz; do
    med=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    cmed=$(tr ' ' '\n' <<<"${cpu[$tool]}" | grep . | median)
    echo "  $tool: median ${med}s, processor ${cmed}s, peak ${mem[$tool]} KB, archive ${size[$tool]} bytes," \
      "compressed data ${packed[$tool]} bytes"
  done
  echo "  selvane/zip paired ratio median: $(printf '%s\n' "${ratios_selvane[@]}" | median)"
  echo "  7zz/zip paired ratio median: $(printf '%s\n' "${ratios_7zz[@]}" | median)"
  awk -v a="${packed[selvane]}" -v b="${packed[zip]}" \
    'BEGIN{printf "  compressed data selvane vs zip: %+.3f%%\n", (a/b-1)*100}'
}

settings=${SETTINGS:-"0 6 9"}
for level in $settings; do
  case $level in
    0) run_setting "store + encryption (-0)" 0 1 ;;
    *) run_setting "deflate -$level" "$level" 0 ;;
  esac
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "selvane-zip ran ${jobs[*]:-with every core}"
rm -rf "$out_root"
