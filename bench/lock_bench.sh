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
# Usage: lock_bench.sh [RUNS] (default 5). Needs the build in ../build and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${SELVANE_BUILD:-$here/../build}
selvane=$build/selvane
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
timed() { /usr/bin/time -f '%e' -o "$out/time" "$@" >/dev/null 2>&1; cat "$out/time"; }
add() { awk -v a="$1" -v b="$2" 'BEGIN{print a+b}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{print a/b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

lock_ours=() lock_peers=() lock_ratios=() unlock_ours=() unlock_peers=() unlock_ratios=()
for ((r = 0; r < runs; r++)); do
  fresh_tree
  ours=$(timed "$selvane" --lock "$out/Data" --yes --password-file "$out/access")
  [[ -e "$out/Data" ]] && { echo "the lock left the tree behind"; exit 1; }
  unlock=$(timed "$selvane" --unlock "$out/Data.DirectoryOrFileEncrypeName" --password-file "$out/access")

  fresh_tree
  zip_time=$(cd "$out" && timed zip -q -r -0 -P "$archive_password" peer.zip Data)
  test_time=$(timed unzip -q -t -P "$archive_password" "$out/peer.zip")
  rm_time=$(timed rm -r "$out/Data")
  peers=$(add "$(add "$zip_time" "$test_time")" "$rm_time")
  unzip_time=$(timed unzip -q -o -P "$archive_password" "$out/peer.zip" -d "$out")
  rm_archive=$(timed rm "$out/peer.zip")
  peer_unlock=$(add "$unzip_time" "$rm_archive")

  lock_ours+=("$ours") lock_peers+=("$peers") lock_ratios+=("$(ratio "$ours" "$peers")")
  unlock_ours+=("$unlock") unlock_peers+=("$peer_unlock")
  unlock_ratios+=("$(ratio "$unlock" "$peer_unlock")")
done
echo "== lock ($runs paired runs, tree $(du -sm "$work/tree" | cut -f1) MB)"
echo "  selvane --lock: median $(printf '%s\n' "${lock_ours[@]}" | median)s"
echo "  zip -0 -P + unzip -t + rm -r: median $(printf '%s\n' "${lock_peers[@]}" | median)s"
echo "  paired ratio median: $(printf '%s\n' "${lock_ratios[@]}" | median)"
echo "== unlock"
echo "  selvane --unlock: median $(printf '%s\n' "${unlock_ours[@]}" | median)s"
echo "  unzip -P + rm: median $(printf '%s\n' "${unlock_peers[@]}" | median)s"
echo "  paired ratio median: $(printf '%s\n' "${unlock_ratios[@]}" | median)"
rm -rf "${out:?}"/*
