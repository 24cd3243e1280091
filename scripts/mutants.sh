#!/usr/bin/env bash
# Mutation run over the safety code: each fault of scripts/mutants.txt is put into its file
# alone, the tests that guard that behaviour are rebuilt and run, and the file is put back.
# A fault the tests do not notice SURVIVED: the behaviour it breaks has no test. Exit status 1
# when any survived (or could not be built), 0 when all were KILLED.
#
# Not part of scripts/test.sh: it rebuilds once per fault. Its own build folder, build-mutants
# (MUTANTS_BUILD_DIR), is configured once, with ccache when there is one.
#   MUTANTS_ONLY="name1 name2"  run only those faults
#   MUTANTS_TESTS="a b"         run these tests for every fault instead of each one's list
#   MUTANTS_SKIP_BASELINE=1     do not first check that the tests pass unmutated
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
list=${MUTANTS_LIST:-scripts/mutants.txt}
build=${MUTANTS_BUILD_DIR:-build-mutants}
per_test_timeout=${MUTANTS_TEST_TIMEOUT:-600}
export QT_QPA_PLATFORM=offscreen

# --- the file being mutated is always put back, however the run ends ---
backup=""
target=""
restore() {
  if [[ -n "$backup" && -f "$backup" ]]; then
    # A fresh modification time, so that the build sees the file changed back.
    cat "$backup" >"$target"
    rm -f "$backup"
    backup=""
  fi
}
# Builds and tests run in the background and are waited for: a signal interrupts the wait at
# once (not only when the test ends), and the trap ends the child and puts the file back.
child=""
exec 3>&2  # the trap may run inside a call whose output goes to a log
interrupted() {
  [[ -n "$child" ]] && kill -- "$child" 2>/dev/null
  restore
  echo "interrupted: ${target:-nothing} restored" >&3
  exit 130
}
trap 'restore' EXIT
trap interrupted INT TERM HUP
in_background() {
  "$@" &
  child=$!
  wait "$child"
  local status=$?
  child=""
  return "$status"
}

# --- the list ---
names=() files=() finds=() replaces=() tests=() breaks=()
flush_block() {
  [[ -n "${m_name:-}" ]] || return 0
  names+=("$m_name") files+=("$m_file") finds+=("$m_find") replaces+=("$m_replace")
  tests+=("$m_tests") breaks+=("$m_breaks")
  m_name="" m_file="" m_find="" m_replace="" m_tests="" m_breaks=""
}
m_name="" m_file="" m_find="" m_replace="" m_tests="" m_breaks=""
while IFS= read -r line || [[ -n "$line" ]]; do
  [[ "$line" == \#* ]] && continue
  if [[ -z "${line//[[:space:]]/}" ]]; then
    flush_block
    continue
  fi
  key=${line%%:*}
  value=${line#*:}
  value=${value# }  # one space after the colon separates; the rest is the text itself
  case "$key" in
    name) m_name=$value ;;
    file) m_file=$value ;;
    find) m_find=$value ;;
    replace) m_replace=$value ;;
    tests) m_tests=$value ;;
    breaks) m_breaks=$value ;;
    *) echo "$list: unknown key '$key' in: $line" >&2; exit 2 ;;
  esac
done <"$list"
flush_block

selected() {
  [[ -z "${MUTANTS_ONLY:-}" ]] && return 0
  local wanted
  for wanted in $MUTANTS_ONLY; do [[ "$wanted" == "$1" ]] && return 0; done
  return 1
}

# Writes the mutated file; fails unless the text names exactly one line.
apply_mutant() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
path, find, replace = sys.argv[1:4]
lines = open(path, encoding="utf-8").read().split("\n")
hits = [i for i, l in enumerate(lines) if l == find]
if not hits:
    hits = [i for i, l in enumerate(lines) if find in l]
if len(hits) != 1:
    sys.exit(f"{path}: the text names {len(hits)} lines, not one: {find!r}")
lines[hits[0]] = replace if lines[hits[0]] == find else lines[hits[0]].replace(find, replace)
open(path, "w", encoding="utf-8").write("\n".join(lines))
PY
}

# The executable a test word names, and what runs it.
test_target() {
  local word=${1%%:*}
  echo "${word%_without_openat2}"
}
run_test() {
  local word=$1 log=$2
  local exe filter=() wrapper=()
  exe=$(test_target "$word")
  [[ "$word" == *:* ]] && filter=("--gtest_filter=${word#*:}")
  [[ "${word%%:*}" == *_without_openat2 ]] && wrapper=("$build/tests/without_openat2")
  in_background bash -c 'cd "$1" && shift && exec timeout --foreground "$@"' _ "$build/tests" \
    "$per_test_timeout" "${wrapper[@]}" "./$exe" "${filter[@]}" >>"$log" 2>&1
}
build_targets() {
  local targets=() word
  for word in "$@"; do
    targets+=("$(test_target "$word")")
    [[ "${word%%:*}" == *_without_openat2 ]] && targets+=(without_openat2)
  done
  in_background cmake --build "$build" --target "${targets[@]}" >>"$log_dir/build.log" 2>&1
}

# --- the build folder, configured once ---
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVANE_BENCH=OFF \
    "${launcher[@]}" >/dev/null || exit 2
fi
build=$(cd "$build" && pwd)
log_dir=$build/mutants-logs
rm -rf "$log_dir"
mkdir -p "$log_dir"

# --- every test the run uses passes before any fault goes in ---
all_tests=()
for i in "${!names[@]}"; do
  selected "${names[$i]}" || continue
  for word in ${MUTANTS_TESTS:-${tests[$i]}}; do
    [[ " ${all_tests[*]} " == *" $word "* ]] || all_tests+=("$word")
  done
done
echo "== building ${#all_tests[@]} test executables in $build"
build_targets "${all_tests[@]}" || { tail -30 "$log_dir/build.log"; exit 2; }
if [[ -z "${MUTANTS_SKIP_BASELINE:-}" ]]; then
  echo "== baseline: the tests pass without any fault"
  for word in "${all_tests[@]}"; do
    if ! run_test "$word" "$log_dir/baseline.log"; then
      echo "baseline: $word fails without any fault; see $log_dir/baseline.log" >&2
      exit 2
    fi
  done
fi

# --- one fault at a time ---
killed=0 survived=0 broken=0
results=()
for i in "${!names[@]}"; do
  name=${names[$i]}
  selected "$name" || continue
  target=$root/${files[$i]}
  log=$log_dir/$name.log
  words=(${MUTANTS_TESTS:-${tests[$i]}})
  backup=$(mktemp)
  cat "$target" >"$backup"
  if ! apply_mutant "$target" "${finds[$i]}" "${replaces[$i]}" 2>>"$log"; then
    restore
    verdict="NOT-APPLIED"
  elif ! build_targets "${words[@]}"; then
    restore
    verdict="NOT-BUILT"
  else
    verdict="SURVIVED"
    by="-"
    for word in "${words[@]}"; do
      echo "== $word" >>"$log"
      if ! run_test "$word" "$log"; then
        verdict="KILLED"
        by=$word
        break
      fi
    done
    restore
  fi
  case "$verdict" in
    KILLED) killed=$((killed + 1)) ;;
    SURVIVED) survived=$((survived + 1)) ;;
    *) broken=$((broken + 1)) ;;
  esac
  [[ "$verdict" == KILLED ]] || by="-"
  line=$(printf '%-10s %-40s by %-36s %s' "$verdict" "$name" "$by" "${breaks[$i]}")
  results+=("$line")
  echo "$line"
done

# The sources are back; the build follows them so that the folder holds the real program.
build_targets "${all_tests[@]}" >/dev/null 2>&1

echo
echo "== summary: $killed killed, $survived survived, $broken not applied or not built" \
  "(logs in $log_dir)"
((survived == 0 && broken == 0))
