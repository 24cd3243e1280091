#!/usr/bin/env bash
# Checks that includes run only downward through the layers, that Qt stays in desktop/ and
# app/, and that no form-designer name has crept back into the layers that were renamed.
# Prints every offending line and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each folder may include besides itself. Sibling layers (settings and password,
# terminal and desktop) do not know each other.
declare -A may=(
  [platform]=""
  [zip]="platform"
  [crypto]="platform zip"
  [settings]="platform"
  [password]="platform"
  [locker]="platform zip crypto settings password"
  [terminal]="platform zip crypto settings password locker"
  [desktop]="platform zip crypto settings password locker"
  [app]="platform zip crypto settings password locker terminal desktop"
  [cli]="platform zip crypto"
)
layers="${!may[*]}"

bad=0
for folder in "${!may[@]}"; do
  [[ -d $folder ]] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
    [[ $target == "$folder" ]] && continue
    # An include of something that is not one of our folders is a neighbour header or a
    # system one; only our layers are ranked.
    [[ " $layers " == *" $target "* ]] || continue
    if [[ " ${may[$folder]} " != *" $target "* ]]; then
      echo "$file:$line: $folder/ may not include $target/: ${text#"${text%%[![:space:]]*}"}"
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' -r "$folder" \
             --include='*.cpp' --include='*.h' || true)

  if [[ $folder != desktop && $folder != app ]]; then
    while IFS= read -r hit; do
      echo "$hit: Qt is included outside desktop/ and app/"
      bad=1
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' -r "$folder" \
               --include='*.cpp' --include='*.h' || true)
  fi
done

# Windows, handlers and helpers are named for what they do.
while IFS= read -r hit; do
  echo "$hit: a form designer's name"
  bad=1
done < <(grep -nwE 'TForm1|Tfm[A-Za-z0-9_]*|TFm[A-Za-z0-9_]*|[A-Za-z]+[0-9]+Click|Timer1Timer|flodersize|getfilesize|isempty|DeletePath1' \
           -r desktop locker terminal --include='*.cpp' --include='*.h' || true)

exit "$bad"
