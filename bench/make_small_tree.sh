#!/usr/bin/env bash
# Builds the small-file benchmark tree: 60,000 files of 0 to 500 bytes in 5,000 folders (100
# folders of 50 folders of 12 files; 65,101 items with the tree's own folder), the same bytes
# on every run. Only shell built-ins write the files, so that making it takes seconds.
# Usage: make_small_tree.sh DEST
set -euo pipefail
dest=$1
[[ -d "$dest" ]] && { echo "$dest exists"; exit 0; }
mkdir -p "$dest"/d{000..099}/s{00..49}
# 1,024 characters to cut the files' contents from, each file at its own offset.
text=""
for ((i = 0; i < 64; i++)); do text+=$(printf '%04x line of a small file %03d\n' $((i * 40503 % 65536)) "$i"); done
text=${text:0:1024}
n=0
for ((d = 0; d < 100; d++)); do
  printf -v top '%s/d%03d' "$dest" "$d"
  for ((s = 0; s < 50; s++)); do
    printf -v folder '%s/s%02d' "$top" "$s"
    for ((f = 0; f < 12; f++)); do
      size=$(( (n * 7919 + 13) % 501 ))
      printf '%s' "${text:$(( n % 523 )):$size}" > "$folder/f$f.txt"
      n=$((n + 1))
    done
  done
done
echo "tree: $n files of 0 to 500 bytes, $(find "$dest" | wc -l) items with its folders"
