#!/usr/bin/env bash
# Builds the benchmark tree: about 200 MB in a few thousand files of mixed kinds (source text,
# documentation, shared libraries, some incompressible data), copied from this machine so that
# every run of the benchmarks sees the same bytes. Usage: make_tree.sh DEST [MEGABYTES]
set -euo pipefail
dest=$1
limit=$(( ${2:-200} * 1024 * 1024 ))
[[ -d "$dest" ]] && { echo "$dest exists"; exit 0; }
mkdir -p "$dest"
total=0
copy_from() {
  local src=$1 share=$2 budget
  budget=$(( limit * share / 100 ))
  local used=0
  while IFS= read -r -d '' f; do
    local size
    size=$(stat -c %s "$f")
    (( size == 0 || size > 20*1024*1024 )) && continue
    (( used + size > budget )) && continue
    local rel=${f#/}
    mkdir -p "$dest/$(dirname "$rel")"
    cp "$f" "$dest/$rel"
    used=$(( used + size ))
  done < <(find "$src" -type f -print0 2>/dev/null | sort -z)
  total=$(( total + used ))
}
copy_from /usr/include 25
copy_from /usr/share/doc 10
copy_from /usr/lib/x86_64-linux-gnu 55
# Incompressible data, as photos or archives would be.
mkdir -p "$dest/random"
for i in $(seq 1 10); do head -c $((2 * 1024 * 1024)) /dev/urandom > "$dest/random/blob$i.bin"; done
echo "tree: $(find "$dest" -type f | wc -l) files, $(du -sm "$dest" | cut -f1) MB"
