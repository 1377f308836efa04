#!/usr/bin/env bash
# Runs Parlenza-main on a history whose open chat holds one message of 40 MB (plain text,
# then Markdown) and reports: resident memory once the chat is shown (VmRSS after IDLE
# seconds, and the peak VmHWM), the same for a history of one small chat (the program's
# own footprint), and how long SIGTERM takes to end the program, sent once the chat is
# shown and once 0.3 s after the start, while the history is still being read and opened.
#
#   bench/tools/measure-long-message.sh                 # uses build/default
#   BUILD=build/release IDLE=5 bench/tools/measure-long-message.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${BUILD:-$root/build/default}
program=$build/src/app/Parlenza-main
IDLE=${IDLE:-4}
[ -x "$program" ] || { echo "missing $program (build Parlenza-main)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed to write the history" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/parlenza-long-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_CACHE_HOME=$work/home/cache OLLAMA_HOST=127.0.0.1:9 QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"

# history KIND FOLDER: KIND is small, plain or md; the open chat is the large one.
history() {
  python3 - "$1" "$2/chat_history.json" <<'PY'
import json, sys
kind, out = sys.argv[1], sys.argv[2]
parts, size, i = [], 0, 0
while kind != "small" and size < 40 * 1024 * 1024:
    if kind == "md":
        s = (f"## Part {i}\n\nSome **bold** words, a [link](https://example.com) and `code`.\n\n"
             f"- one\n- two\n\n```cpp\nint x = {i};\n```\n\n")
    else:
        s = f"Line {i} of a long log pasted into the chat, with enough words to wrap once.\n"
    parts.append(s); size += len(s); i += 1
text = "".join(parts) if parts else "hello"
ts = "2025-12-13T11:27:02Z"
doc = {"sessions": [{"id": "b" * 32, "title": "long", "created": ts,
                     "messages": [{"role": "user", "content": text, "timestamp": ts},
                                  {"role": "assistant", "content": "ok", "timestamp": ts}]}],
       "current_session_id": "b" * 32}
open(out, "w").write(json.dumps(doc, indent=2, ensure_ascii=False))
PY
}

field() { awk -v k="$2:" '$1 == k { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }

# stop PID: SIGTERM, then milliseconds until the process is gone (or "still running").
stop() {
  local pid=$1 start end
  start=$(date +%s%N)
  kill -TERM "$pid"
  for _ in $(seq 1 1000); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  end=$(date +%s%N)
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "still running after 10 s"
  else
    echo "$(((end - start) / 1000000)) ms"
  fi
  wait "$pid" 2>/dev/null || true
}

printf '%-10s %8s %9s %9s %16s %18s\n' history file_MB rss_MB peak_MB sigterm_shown sigterm_at_0.3s
for kind in small plain md; do
  dir=$work/$kind
  mkdir -p "$dir"
  cp "$program" "$dir/Parlenza-main"
  history "$kind" "$dir"
  file_mb=$(($(stat -c %s "$dir/chat_history.json") / 1048576))
  cp "$dir/chat_history.json" "$work/$kind.json"

  (cd "$dir" && exec ./Parlenza-main >/dev/null 2>&1) &
  pid=$!
  sleep "$IDLE"
  rss=$(field "$pid" VmRSS)
  peak=$(field "$pid" VmHWM)
  shown=$(stop "$pid")

  cp "$work/$kind.json" "$dir/chat_history.json"
  (cd "$dir" && exec ./Parlenza-main >/dev/null 2>&1) &
  pid=$!
  sleep 0.3
  early=$(stop "$pid")
  printf '%-10s %8s %9s %9s %16s %18s\n' "$kind" "$file_mb" "$rss" "$peak" "$shown" "$early"
done
