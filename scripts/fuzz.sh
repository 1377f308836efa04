#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them one after the other at low priority.
#
#   scripts/fuzz.sh [--time SECONDS] [--runs N] [TARGET...]
#       Fuzzes each target (all by default; names without the fuzz_ prefix) until it has
#       run N inputs (default 1000000) or for SECONDS (default 1800), whichever comes
#       first. New inputs go to build/fuzz/corpus-work/<target>; a crashing input is
#       saved under build/fuzz/findings/<target>/ and the run goes on with the next
#       target. Prints the executions and findings per target at the end.
#   scripts/fuzz.sh --replay [TARGET...]
#       Runs every file of fuzz/corpus/<target>/ once through the libFuzzer build
#       (seconds). CI replays the same corpora through fuzz_corpus_replay, the same
#       entry points compiled into a test of the default and asan builds.
#
# A new crashing input belongs in fuzz/corpus/<target>/ once its fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
seconds=1800
runs=1000000
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --replay) mode=replay; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) targets+=("${1#fuzz_}"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

bash scripts/install-deps.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target "${targets[@]/#/fuzz_}"

bin=build/fuzz/fuzz
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

if [ "$mode" = replay ]; then
  for t in "${targets[@]}"; do
    files=(fuzz/corpus/"$t"/*)
    "$bin/fuzz_$t" -runs=0 "${files[@]}" >/dev/null 2>"build/fuzz/replay-$t.log" ||
      { cat "build/fuzz/replay-$t.log"; echo "replay of $t failed"; exit 1; }
    echo "$t: ${#files[@]} inputs replayed"
  done
  exit 0
fi

summary=()
status=0
for t in "${targets[@]}"; do
  work="build/fuzz/corpus-work/$t"
  findings="build/fuzz/findings/$t"
  log="build/fuzz/fuzz-$t.log"
  mkdir -p "$work" "$findings"
  echo "=== fuzz_$t: up to $runs runs or $seconds s ==="
  set +e
  nice -n 10 "$bin/fuzz_$t" -runs="$runs" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  found=$(find "$findings" -type f | wc -l)
  [ $rc -eq 0 ] || status=1
  summary+=("$(printf '%-14s %10s executions  %s finding(s)  exit %s' "$t" "${execs:-?}" "$found" "$rc")")
  echo "${summary[-1]}"
done
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
exit $status
