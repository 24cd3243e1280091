#!/usr/bin/env bash
# Times a whole strong lock and a whole strong unlock of the benchmark tree against 7-Zip
# writing and extracting AES-256 stored ZIP, on one thread and with its default threads, in
# paired runs:
#   lock:   selvane --lock --strong (the sealed archive: the inner archive written straight
#           into the one AES-256 entry, fsync, the read-back check of the entry's MAC and of
#           every inner entry, deletion)
#           against 7zz a -tzip -mx0 -mem=AES256 -mmt1, and the same without -mmt1
#   unlock: selvane --unlock (the MAC pass, extraction of the inner archive read in place,
#           placement, deletion of the archive)
#           against 7zz x -mmt1 of the archive 7-Zip wrote of the same tree (one AES-256 entry
#           per file), and the same without -mmt1. Extracting the sealed archive itself would
#           only give its one entry, the inner ZIP, not the tree.
# Each run times every side back to back, alternating which goes first; the medians of wall
# and processor time (user + system over every thread) and the median of the paired ratios
# selvane/7zz are reported, with the load average around each report: the machine may be
# shared, and processor time shows the work done whatever the load.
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
  # What is timed must be the sealed lock: one entry, Data.zip.
  [[ $(7zz l -ba -slt "$archive" | grep -c '^Path = ') == 1 ]] &&
    7zz l -ba -slt "$archive" | grep -qx 'Path = Data.zip' ||
    { echo "the lock did not write a sealed archive" >&2; exit 1; }
  echo "$t"
}
# $1: the peer's thread option ("-mmt1", or "" for its default).
lock_peer() {
  rm -f "$out/peer/peer.zip"
  (cd "$out/peer" && timed 7zz a -tzip -mx0 -mem=AES256 ${1:+"$1"} -bd "-p$key" peer.zip Data)
}
unlock_ours() {
  t=$(timed "$selvane" --unlock "$archive" --password-file "$out/access")
  [[ -e "$archive" || ! -d "$out/Data" ]] && { echo "the unlock did not restore the tree" >&2; exit 1; }
  echo "$t"
}
unlock_peer() {
  rm -rf "$out/peer-out" && mkdir -p "$out/peer-out"
  timed 7zz x ${1:+"$1"} -y -bd "-p$key" "-o$out/peer-out" "$out/peer/peer.zip"
  rm -rf "$out/peer-out"
}

# Per side: wall times, processor times, paired ratios of wall times.
lock_o=() lock_oc=() lock_1=() lock_1c=() lock_n=() lock_nc=() lock_r1=() lock_rn=()
unlock_o=() unlock_oc=() unlock_1=() unlock_1c=() unlock_n=() unlock_nc=() unlock_r1=() unlock_rn=()
loads=()
for ((r = 0; r < runs; r++)); do
  fresh_tree
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  if ((r % 2)); then
    read -r p1 p1c < <(lock_peer -mmt1); read -r pn pnc < <(lock_peer "")
    read -r o oc < <(lock_ours)
    read -r u1 u1c < <(unlock_peer -mmt1); read -r un unc < <(unlock_peer "")
    read -r uo uoc < <(unlock_ours)
  else
    read -r o oc < <(lock_ours)
    read -r p1 p1c < <(lock_peer -mmt1); read -r pn pnc < <(lock_peer "")
    read -r uo uoc < <(unlock_ours)
    read -r u1 u1c < <(unlock_peer -mmt1); read -r un unc < <(unlock_peer "")
  fi
  [[ -n $o && -n $p1 && -n $pn && -n $uo && -n $u1 && -n $un ]] || { echo "a run failed" >&2; exit 1; }
  lock_o+=("$o") lock_oc+=("$oc") lock_1+=("$p1") lock_1c+=("$p1c") lock_n+=("$pn") lock_nc+=("$pnc")
  lock_r1+=("$(ratio "$o" "$p1")") lock_rn+=("$(ratio "$o" "$pn")")
  unlock_o+=("$uo") unlock_oc+=("$uoc") unlock_1+=("$u1") unlock_1c+=("$u1c")
  unlock_n+=("$un") unlock_nc+=("$unc")
  unlock_r1+=("$(ratio "$uo" "$u1")") unlock_rn+=("$(ratio "$uo" "$un")")
done
med() { printf '%s\n' "$@" | median; }
# $1 title; then the arrays: ours wall, ours cpu, peer -mmt1 wall, cpu, peer default wall, cpu,
# ratios to -mmt1, ratios to default.
report() {
  local -n ow=$2 oc=$3 w1=$4 c1=$5 wn=$6 cn=$7 r1=$8 rn=$9
  echo "== $1 ($runs paired runs; load average $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '  %-18s median %6.2fs wall %6.2fs cpu   (wall: %s)\n' "selvane" "$(med "${ow[@]}")" \
    "$(med "${oc[@]}")" "${ow[*]}"
  printf '  %-18s median %6.2fs wall %6.2fs cpu   (wall: %s)\n' "7zz -mmt1" "$(med "${w1[@]}")" \
    "$(med "${c1[@]}")" "${w1[*]}"
  printf '  %-18s median %6.2fs wall %6.2fs cpu   (wall: %s)\n' "7zz default threads" \
    "$(med "${wn[@]}")" "$(med "${cn[@]}")" "${wn[*]}"
  echo "  paired wall ratio selvane/7zz -mmt1: median $(med "${r1[@]}") (${r1[*]}); target <= 0.40"
  echo "  paired wall ratio selvane/7zz default threads: median $(med "${rn[@]}") (${rn[*]})"
}
report "strong lock: selvane --lock --strong vs 7zz a -tzip -mx0 -mem=AES256" \
  lock_o lock_oc lock_1 lock_1c lock_n lock_nc lock_r1 lock_rn
report "strong unlock: selvane --unlock vs 7zz x" \
  unlock_o unlock_oc unlock_1 unlock_1c unlock_n unlock_nc unlock_r1 unlock_rn
echo "1-minute load average at the start of each run: ${loads[*]}; after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "${out:?}"/*
