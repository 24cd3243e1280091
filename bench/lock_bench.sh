#!/usr/bin/env bash
# Times a whole lock and a whole unlock against the peers doing the same work, in paired runs
# on the benchmark tree:
#   lock:   selvane --lock (write, fsync, read-back check of every entry, deletion)
#           against zip -0 -P (stored, traditional encryption), then unzip -t, then rm -r
#   unlock: selvane --unlock (extract, flush, delete the archive)
#           against unzip -P, then rm
# Reports each side's median and the median of the paired ratios. Work happens in BENCH_OUT;
# by default a tmpfs mounted at /tmp/selvane-lock-bench when run as root (not /dev/shm: the
# locker refuses anything under /dev), so that what is timed is the programs' own work rather
# than the disk's: there fsync costs nothing, as it costs nothing to the peers, who make none.
# Without root the default folder is on disk, and our fsyncs are timed too.
# Processor time (user + system, every thread) is reported beside wall time, and the load
# average before and after, since a busy machine moves every figure.
# Usage: [THREADS=N] lock_bench.sh [RUNS] (default 5); THREADS passes -j N to selvane (default:
# every core). Needs the build in ../build and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${SELVANE_BUILD:-$here/../build}
selvane=$build/selvane
jobs=()
[[ -n ${THREADS:-} ]] && jobs=(-j "$THREADS")
runs=${1:-5}
work=${BENCH_DIR:-/tmp/selvane-bench}
out=${BENCH_OUT:-/tmp/selvane-lock-bench}
archive_password=CwvdSooiUybktcDgfHzyvsxj
mkdir -p "$work"
bash "$here/make_tree.sh" "$work/tree"
rm -rf "${out:?}"/*
mkdir -p "$out"
where=disk
if [[ -z ${BENCH_OUT:-} && $(id -u) == 0 ]] && mount -t tmpfs -o size=2g tmpfs "$out"; then
  where=tmpfs
  trap 'umount "$out"' EXIT
fi
echo "working in $out ($where)"
mkdir -p "$out/config"
export XDG_CONFIG_HOME=$out/config
printf 'bench-access\n' > "$out/access"
"$selvane" --set-password --password-file "$out/access" >/dev/null

fresh_tree() { rm -rf "$out/Data" "$out"/Data.* "$out/peer.zip"; cp -a "$work/tree" "$out/Data"; sync; }
# Prints the wall seconds; adds the processor seconds to the variable named by $cpu_into.
cpu_into=
timed() {
  /usr/bin/time -f '%e %U %S' -o "$out/time" "$@" >/dev/null 2>&1
  local wall user system
  read -r wall user system <"$out/time"
  [[ -n $cpu_into ]] && printf -v "$cpu_into" '%s' "$(add "${!cpu_into:-0}" "$(add "$user" "$system")")"
  echo "$wall"
}
add() { awk -v a="$1" -v b="$2" 'BEGIN{print a+b}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{print a/b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
lock_cpu=() peers_cpu=() unlock_cpu=() peer_unlock_cpu=()
lock_ours=() lock_peers=() lock_ratios=() unlock_ours=() unlock_peers=() unlock_ratios=()
for ((r = 0; r < runs; r++)); do
  fresh_tree
  c1=0 c2=0 c3=0 c4=0
  cpu_into=c1
  timed "$selvane" --lock "$out/Data" --yes --password-file "$out/access" "${jobs[@]}" >"$out/wall"
  ours=$(cat "$out/wall")
  [[ -e "$out/Data" ]] && { echo "the lock left the tree behind"; exit 1; }
  cpu_into=c2
  timed "$selvane" --unlock "$out/Data.DirectoryOrFileEncrypeName" --password-file "$out/access" \
    "${jobs[@]}" >"$out/wall"
  unlock=$(cat "$out/wall")

  fresh_tree
  cpu_into=c3
  cd "$out"
  timed zip -q -r -0 -P "$archive_password" peer.zip Data >"$out/wall"
  cd - >/dev/null
  zip_time=$(cat "$out/wall")
  timed unzip -q -t -P "$archive_password" "$out/peer.zip" >"$out/wall"
  test_time=$(cat "$out/wall")
  timed rm -r "$out/Data" >"$out/wall"
  rm_time=$(cat "$out/wall")
  peers=$(add "$(add "$zip_time" "$test_time")" "$rm_time")
  cpu_into=c4
  timed unzip -q -o -P "$archive_password" "$out/peer.zip" -d "$out" >"$out/wall"
  unzip_time=$(cat "$out/wall")
  timed rm "$out/peer.zip" >"$out/wall"
  rm_archive=$(cat "$out/wall")
  peer_unlock=$(add "$unzip_time" "$rm_archive")
  cpu_into=
  lock_cpu+=("$c1") unlock_cpu+=("$c2") peers_cpu+=("$c3") peer_unlock_cpu+=("$c4")

  lock_ours+=("$ours") lock_peers+=("$peers") lock_ratios+=("$(ratio "$ours" "$peers")")
  unlock_ours+=("$unlock") unlock_peers+=("$peer_unlock")
  unlock_ratios+=("$(ratio "$unlock" "$peer_unlock")")
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== lock ($runs paired runs, tree $(du -sm "$work/tree" | cut -f1) MB, selvane ${jobs[*]:-with every core})"
echo "  selvane --lock: median $(printf '%s\n' "${lock_ours[@]}" | median)s," \
  "processor $(printf '%s\n' "${lock_cpu[@]}" | median)s"
echo "  zip -0 -P + unzip -t + rm -r: median $(printf '%s\n' "${lock_peers[@]}" | median)s," \
  "processor $(printf '%s\n' "${peers_cpu[@]}" | median)s"
echo "  paired ratio median: $(printf '%s\n' "${lock_ratios[@]}" | median)"
echo "== unlock"
echo "  selvane --unlock: median $(printf '%s\n' "${unlock_ours[@]}" | median)s," \
  "processor $(printf '%s\n' "${unlock_cpu[@]}" | median)s"
echo "  unzip -P + rm: median $(printf '%s\n' "${unlock_peers[@]}" | median)s," \
  "processor $(printf '%s\n' "${peer_unlock_cpu[@]}" | median)s"
echo "  paired ratio median: $(printf '%s\n' "${unlock_ratios[@]}" | median)"
rm -rf "${out:?}"/*
