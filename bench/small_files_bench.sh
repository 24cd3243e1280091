#!/usr/bin/env bash
# Times a whole lock and a whole unlock of many small files against the peers doing the same
# work, in paired runs on the tree of make_small_tree.sh (60,000 files of 0 to 500 bytes in
# 5,000 folders), where the cost is per file rather than per byte:
#   lock:   selvane --lock (write, fsync, read-back check of every entry, deletion)
#           against zip -0 -P (stored, traditional encryption), then unzip -t, then rm -r
#   unlock: selvane --unlock (extract, flush, delete the archive)
#           against unzip -P, then rm
# The lock runs again with -j 1, and a fixed loop run alone and twice at once shows how much a
# second thread gets on this machine at the time of the figures.
# Reports each side's median wall time and processor time (user + sys: on a shared machine
# the steadier of the two), the medians of the paired ratios of both, the load average before
# and after, and the stat-family calls per file of one lock counted by strace (not timed).
# Work happens in BENCH_OUT; by default a tmpfs mounted at /tmp/selvane-small-bench when run
# as root, as in lock_bench.sh. Usage: small_files_bench.sh [RUNS] (default 5). Needs the build
# in ../build, GNU time, and strace for the count.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${SELVANE_BUILD:-$here/../build}
selvane=$build/selvane
runs=${1:-5}
work=${BENCH_DIR:-/tmp/selvane-bench}
out=${BENCH_OUT:-/tmp/selvane-small-bench}
archive_password=CwvdSooiUybktcDgfHzyvsxj
files=60000
mkdir -p "$work"
bash "$here/make_small_tree.sh" "$work/small-tree"
rm -rf "${out:?}"/*
mkdir -p "$out"
where=disk
if [[ -z ${BENCH_OUT:-} && $(id -u) == 0 ]] && mount -t tmpfs -o size=2g tmpfs "$out"; then
  where=tmpfs
  trap 'umount "$out"' EXIT
fi
echo "working in $out ($where); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$out/config"
export XDG_CONFIG_HOME=$out/config
printf 'bench-access\n' > "$out/access"
"$selvane" --set-password --password-file "$out/access" >/dev/null

fresh_tree() { rm -rf "$out/Data" "$out"/Data.* "$out/peer.zip"; cp -a "$work/small-tree" "$out/Data"; sync; }
# Prints "wall cpu" of one command, cpu being user + sys.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$out/time" "$@" >/dev/null 2>&1
  awk '{print $1, $2 + $3}' "$out/time"
}
add() { awk -v a="$1" -v b="$2" 'BEGIN{print a+b}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{print a/b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# Adds the "wall cpu" pairs given as arguments.
sum_pairs() { printf '%s\n' "$@" | awk '{w += $1; c += $2} END {print w, c}'; }

declare -A series
record() { series[$1]+="$2"$'\n'; }
for ((r = 0; r < runs; r++)); do
  fresh_tree
  ours=$(timed "$selvane" --lock "$out/Data" --yes --password-file "$out/access")
  [[ -e "$out/Data" ]] && { echo "the lock left the tree behind"; exit 1; }
  unlock=$(timed "$selvane" --unlock "$out/Data.DirectoryOrFileEncrypeName" --password-file "$out/access")
  # The same lock on one thread: what the other threads add on this machine today.
  fresh_tree
  one_thread=$(timed "$selvane" --lock "$out/Data" --yes --password-file "$out/access" -j 1)
  rm -f "$out/Data.DirectoryOrFileEncrypeName"

  fresh_tree
  peers=$(sum_pairs "$(cd "$out" && timed zip -q -r -0 -P "$archive_password" peer.zip Data)" \
    "$(timed unzip -q -t -P "$archive_password" "$out/peer.zip")" \
    "$(timed rm -r "$out/Data")")
  peer_unlock=$(sum_pairs "$(timed unzip -q -o -P "$archive_password" "$out/peer.zip" -d "$out")" \
    "$(timed rm "$out/peer.zip")")

  read -r ow oc <<<"$ours"; read -r pw pc <<<"$peers"; read -r jw jc <<<"$one_thread"
  record one_wall "$jw"; record one_cpu "$jc"; record one_wall_ratio "$(ratio "$jw" "$pw")"
  record lock_wall "$ow"; record lock_cpu "$oc"; record peer_wall "$pw"; record peer_cpu "$pc"
  record lock_wall_ratio "$(ratio "$ow" "$pw")"; record lock_cpu_ratio "$(ratio "$oc" "$pc")"
  read -r uw uc <<<"$unlock"; read -r qw qc <<<"$peer_unlock"
  record unlock_wall "$uw"; record unlock_cpu "$uc"; record peer_unlock_wall "$qw"
  record peer_unlock_cpu "$qc"
  record unlock_wall_ratio "$(ratio "$uw" "$qw")"; record unlock_cpu_ratio "$(ratio "$uc" "$qc")"
done
med() { printf '%s' "${series[$1]}" | median; }

# What a second busy thread gets on this machine: a fixed loop timed alone, then two copies at
# once. On a host that shares its cores, two at once take longer than one; no parallel design
# gets past that, so the lock's figures above are read beside it.
spin() {
  local start
  start=$(date +%s.%N)
  for ((k = 0; k < $1; k++)); do awk 'BEGIN { for (i = 0; i < 2e7; i++) s += i }' & done
  wait
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }'
}
alone=$(spin 1)
together=$(spin 2)

stats=unknown
if command -v strace >/dev/null; then
  fresh_tree
  strace -f -c -o "$out/strace" -e trace=stat,lstat,fstat,newfstatat,statx \
    "$selvane" --lock "$out/Data" --yes --password-file "$out/access" >/dev/null 2>&1
  calls=$(awk '$NF == "total" {print $4}' "$out/strace")
  stats=$(awk -v c="$calls" -v f="$files" 'BEGIN{printf "%.2f (%d calls)", c/f, c}')
fi

echo "== lock ($runs paired runs, $files files)"
echo "  selvane --lock: median $(med lock_wall)s wall, $(med lock_cpu)s cpu"
echo "  zip -0 -P + unzip -t + rm -r: median $(med peer_wall)s wall, $(med peer_cpu)s cpu"
echo "  paired ratio median: $(med lock_wall_ratio) wall, $(med lock_cpu_ratio) cpu"
echo "  selvane --lock -j 1: median $(med one_wall)s wall, $(med one_cpu)s cpu; ratio $(med one_wall_ratio) wall"
echo "  stat-family calls per file: $stats"
echo "== unlock"
echo "  selvane --unlock: median $(med unlock_wall)s wall, $(med unlock_cpu)s cpu"
echo "  unzip -P + rm: median $(med peer_unlock_wall)s wall, $(med peer_unlock_cpu)s cpu"
echo "  paired ratio median: $(med unlock_wall_ratio) wall, $(med unlock_cpu_ratio) cpu"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "two busy threads at once: $(awk -v a="$alone" -v b="$together" 'BEGIN { printf "%.2f", b / a }') of one thread's time (1.00: two whole cores)"
rm -rf "${out:?}"/*
