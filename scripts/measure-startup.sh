#!/usr/bin/env bash
# Measures how fast Parlenza-main shows its window and how much memory it holds,
# against a bare Qt window (a 1400 x 900 QMainWindow, nothing else) in the same
# run, with three kinds of stored data: nothing; a history of 1,000 chats x 50
# messages; a knowledge base of 1,000 documents and 5,000 chunks (no index file).
#
# Each program runs under one Xvfb server, started from outside by startup_probe:
# time from start until the main window is mapped, and until it is first
# painted; RSS after 3 s idle. After a warm-up, the program and the bare window
# run alternately RUNS times (default 5); the table shows medians and ratios.
#
#   scripts/measure-startup.sh            # builds the optimised `bench` preset first
#   RUNS=9 scripts/measure-startup.sh
#   NO_BUILD=1 scripts/measure-startup.sh # use what build/bench holds
#   PROGRAM=/other/Parlenza-main NO_BUILD=1 scripts/measure-startup.sh  # compare another build
#   SESSION_BUS=1 scripts/measure-startup.sh  # under a desktop session's message bus
#
# Without SESSION_BUS there is no session bus, as on a bare X server: the toolkit's
# accessibility support then starts one the first time a window needs it, and both
# programs wait for that (the bare window after it is mapped, before it paints).
# A desktop session has its bus running already.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
RUNS=${RUNS:-5}
IDLE=${IDLE:-3}

# The measuring tools (an X server without a screen) are not needed to build or
# test, so they are installed here, the same idempotent way as install-deps.sh.
tools=(xvfb xauth)
[ -n "${SESSION_BUS:-}" ] && tools+=(dbus-daemon)
missing=()
for p in "${tools[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

build=$root/build/bench
if [ -z "${NO_BUILD:-}" ]; then
  bash scripts/install-deps.sh
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j2 --target Parlenza-main bare_window make_stored_data startup_probe
fi
program=${PROGRAM:-$build/src/app/Parlenza-main}
for f in "$program" "$build"/bench/{bare_window,make_stored_data,startup_probe}; do
  [ -x "$f" ] || { echo "missing $f (build the bench preset)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/parlenza-startup-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The program keeps its data beside its executable: one copy per case.
cases=(nothing history knowledge)
declare -A label=(
  [nothing]="nothing"
  [history]="history of 1,000 chats x 50 messages"
  [knowledge]="knowledge base of 1,000 documents, 5,000 chunks (no annoy.index)"
)
for c in "${cases[@]}"; do
  mkdir -p "$work/$c"
  cp "$program" "$work/$c/Parlenza-main"
done
"$build/bench/make_stored_data" "$work/history" --history 1000x50 >/dev/null
"$build/bench/make_stored_data" "$work/knowledge" --knowledge 1000x5000 >/dev/null
sizes=()
for c in "${cases[@]}"; do
  sizes+=("$(find "$work/$c" -name '*.json' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')")
done

# Nothing of the user's own set-up is read or written; no model server answers.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_CACHE_HOME=$work/home/cache TMPDIR=$work/tmp OLLAMA_HOST=127.0.0.1:9
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export PROBE=$build/bench/startup_probe BARE=$build/bench/bare_window WORK=$work RUNS IDLE

# Inside one X server: a warm-up of each, then RUNS alternating rounds.
# Output lines: "<case> <program> <mapped_ms> <painted_ms> <rss_kb>".
bus=()
[ -n "${SESSION_BUS:-}" ] && bus=(dbus-run-session --)
"${bus[@]}" xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
  set -euo pipefail
  probe() { "$PROBE" --idle "$IDLE" -- "$@" | sed -E "s/[a-z_]+=//g"; }
  for c in nothing history knowledge; do
    probe "$WORK/$c/Parlenza-main" >/dev/null
    probe "$BARE" >/dev/null
    for ((r = 0; r < RUNS; r++)); do
      echo "$c main $(probe "$WORK/$c/Parlenza-main")"
      echo "$c bare $(probe "$BARE")"
    done
  done
' >"$work/raw.txt"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { awk -v c="$1" -v p="$2" -v k="$3" '$1 == c && $2 == p { print $k }' "$work/raw.txt" | median; }

echo "Start-up, Release build (bench preset), Xvfb, medians of $RUNS runs after a warm-up"
echo "(time from start until the main window is painted; in brackets until it is mapped; RSS after ${IDLE} s idle;"
echo " ratios: painted (mapped), RSS)"
echo
echo "| Stored data | Parlenza-main | Bare Qt window | Ratio |"
echo "|---|---|---|---|"
i=0
for c in "${cases[@]}"; do
  mm=$(col "$c" main 3) mp=$(col "$c" main 4) mr=$(col "$c" main 5)
  bm=$(col "$c" bare 3) bp=$(col "$c" bare 4) br=$(col "$c" bare 5)
  bytes=${sizes[$i]}
  i=$((i + 1))
  awk -v l="${label[$c]}" -v b="$bytes" -v mm="$mm" -v mp="$mp" -v mr="$mr" \
    -v bm="$bm" -v bp="$bp" -v br="$br" 'BEGIN {
      name = l; if (b > 0) name = sprintf("%s (%.0f MB)", l, b / 1e6)
      printf "| %s | %.1f ms (%.1f), %.0f MB | %.1f ms (%.1f), %.0f MB | %.2fx (%.2fx), %.2fx |\n",
             name, mp, mm, mr / 1024, bp, bm, br / 1024, mp / bp, mm / bm, mr / br }'
done
if [ -n "${KEEP_RAW:-}" ]; then cp "$work/raw.txt" "$KEEP_RAW"; fi
