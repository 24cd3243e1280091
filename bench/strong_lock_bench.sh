#!/usr/bin/env bash
# Times a whole strong lock and a whole strong unlock of the benchmark tree against 7-Zip
# writing and extracting AES-256 stored ZIP on one thread, in paired runs:
#   lock:   selvane --lock --strong (write, fsync, read-back check of every entry, deletion)
#           against 7zz a -tzip -mx0 -mem=AES256 -mmt1
#   unlock: selvane --unlock (extract, check every authentication code, delete the archive)
#           against 7zz x -mmt1 of a copy of the same archive
# Each run times both sides back to back, alternating which goes first; the medians and the
# median of the paired ratios selvane/7zz are reported, the target being at most 0.8 both ways.
# 7-Zip is given the archive key as its password, so both derive from a password of one length.
# Work happens in BENCH_OUT; by default a tmpfs mounted at /tmp/selvane-strong-lock-bench when
# run as root (not /dev/shm: the locker refuses anything under /dev), so that what is timed is
# the programs' own work rather than the disk's. Without root it is a folder on disk.
# Usage: strong_lock_bench.sh [RUNS] (default 5). Needs the build in ../build and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${SELVANE_BUILD:-$here/../build}
selvane=$build/selvane
runs=${1:-5}
work=${BENCH_DIR:-/tmp/selvane-bench}
out=${BENCH_OUT:-/tmp/selvane-strong-lock-bench}
mkdir -p "$work"
bash "$here/make_tree.sh" "$work/tree"
mkdir -p "$out"
rm -rf "${out:?}"/*
where=disk
if [[ -z ${BENCH_OUT:-} && $(id -u) == 0 ]] && mount -t tmpfs -o size=2g tmpfs "$out"; then
  where=tmpfs
  trap 'umount "$out"' EXIT
fi
echo "working in $out ($where); tree: $(find "$work/tree" -type f | wc -l) files," \
  "$(du -sm "$work/tree" | cut -f1) MB; $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$out/config"
export XDG_CONFIG_HOME=$out/config
printf 'bench-access\n' > "$out/access"
"$selvane" --set-password --password-file "$out/access" >/dev/null
# The archive key is made by the first strong lock: a small one makes it, outside any timing.
mkdir -p "$out/warm" && echo warm > "$out/warm/file"
"$selvane" --lock "$out/warm" --strong --yes --password-file "$out/access" >/dev/null
"$selvane" --unlock "$out/warm.DirectoryOrFileEncrypeName" --password-file "$out/access" >/dev/null
rm -rf "$out/warm"
key=$("$selvane" --show-recovery-key --password-file "$out/access" 2>/dev/null | tail -n 1)
archive=$out/Data.DirectoryOrFileEncrypeName

# The lock deletes its tree, so 7-Zip archives a copy of its own.
fresh_tree() {
  rm -rf "$out/Data" "$out"/Data.* "$out/peer" "$out/peer-out"
  cp -a "$work/tree" "$out/Data"
  mkdir -p "$out/peer" && cp -a "$work/tree" "$out/peer/Data"
  sync
}
# Prints "seconds cpu_seconds" (user + system, every thread) of one command.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$out/time" "$@" >/dev/null 2>&1
  awk '{print $1, $2 + $3}' "$out/time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{print a/b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

lock_ours() {
  t=$(timed "$selvane" --lock "$out/Data" --strong --yes --password-file "$out/access")
  [[ -e "$out/Data" ]] && { echo "the lock left the tree behind" >&2; exit 1; }
  # The peer's unlock reads a copy of the same archive; made here, outside any timing.
  cp "$archive" "$out/peer-copy.zip"
  echo "$t"
}
lock_peer() { (cd "$out/peer" && timed 7zz a -tzip -mx0 -mem=AES256 -mmt1 -bd "-p$key" peer.zip Data); }
unlock_ours() {
  t=$(timed "$selvane" --unlock "$archive" --password-file "$out/access")
  [[ -e "$archive" || ! -d "$out/Data" ]] && { echo "the unlock did not restore the tree" >&2; exit 1; }
  echo "$t"
}
unlock_peer() {
  mkdir -p "$out/peer-out"
  timed 7zz x -mmt1 -y -bd "-p$key" "-o$out/peer-out" "$out/peer-copy.zip"
  rm -rf "$out/peer-out" "$out/peer-copy.zip"
}

lock_o=() lock_p=() lock_r=() unlock_o=() unlock_p=() unlock_r=() lock_cpu=() unlock_cpu=()
for ((r = 0; r < runs; r++)); do
  fresh_tree
  if ((r % 2)); then
    read -r p _ < <(lock_peer); read -r o oc < <(lock_ours)
    read -r up _ < <(unlock_peer); read -r uo uc < <(unlock_ours)
  else
    read -r o oc < <(lock_ours); read -r p _ < <(lock_peer)
    read -r uo uc < <(unlock_ours); read -r up _ < <(unlock_peer)
  fi
  [[ -n $o && -n $p && -n $uo && -n $up ]] || { echo "a run failed" >&2; exit 1; }
  lock_o+=("$o") lock_p+=("$p") lock_r+=("$(ratio "$o" "$p")") lock_cpu+=("$oc")
  unlock_o+=("$uo") unlock_p+=("$up") unlock_r+=("$(ratio "$uo" "$up")") unlock_cpu+=("$uc")
done
# The machine may be shared: our processor time, over every thread, shows the work done
# whatever the load.
report() {
  local -n ours=$2 peers=$3 ratios=$4 cpu=$5
  echo "== $1 ($runs paired runs)"
  echo "  selvane: median $(printf '%s\n' "${ours[@]}" | median)s wall  (${ours[*]})," \
    "median $(printf '%s\n' "${cpu[@]}" | median)s cpu"
  echo "  7zz:     median $(printf '%s\n' "${peers[@]}" | median)s wall  (${peers[*]})"
  echo "  paired ratios selvane/7zz: ${ratios[*]}"
  echo "  paired ratio median: $(printf '%s\n' "${ratios[@]}" | median) (target <= 0.8)"
}
report "strong lock: selvane --lock --strong vs 7zz a -tzip -mx0 -mem=AES256 -mmt1" \
  lock_o lock_p lock_r lock_cpu
report "strong unlock: selvane --unlock vs 7zz x -mmt1" unlock_o unlock_p unlock_r unlock_cpu
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "${out:?}"/*
