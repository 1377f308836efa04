#!/usr/bin/env bash
# Makes the README's screenshots: runs Parlenza-main under Xvfb against the fake model
# server, drives it through the accessibility bus (scripts/screenshots.py) and saves
#   docs/screenshots/conversation.png      a reply with a code block
#   docs/screenshots/search.png            a search across the chats, its hit opened
#   docs/screenshots/model-selector.png    the model selector
#   docs/screenshots/download.png          a model download in progress
#   docs/screenshots/knowledge-manager.png the knowledge base manager
#   docs/screenshots/reasoning.png         a reply's reasoning opened, Regenerate and Edit
# Run it again when the look changes, and look at the pictures before committing them.
#
#   scripts/screenshots.sh [OUTPUT_DIR]      (default docs/screenshots)
#   PRESET=release scripts/screenshots.sh    (build preset; default: default)
#
# Needs bash scripts/install-deps.sh --screenshots: Xvfb, xdotool, ImageMagick,
# the accessibility bus and python3-pyatspi. Touches nothing outside a temporary folder
# and OUTPUT_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-docs/screenshots}")
preset=${PRESET:-default}

for tool in xvfb-run xdotool import dbus-run-session /usr/bin/python3; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is missing: bash scripts/install-deps.sh --screenshots" >&2; exit 1; }
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null ||
  { echo "python3-pyatspi is missing: bash scripts/install-deps.sh --screenshots" >&2; exit 1; }

[ -d "build/$preset" ] || cmake --preset "$preset"
cmake --build --preset "$preset" --target Parlenza-main fake_ollama_server fake_ollama_cli
build="$root/build/$preset"

work=$(mktemp -d "${TMPDIR:-/tmp}/parlenza-screenshots.XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A portable copy: its data beside it, in the temporary folder.
mkdir -p "$work/app" "$work/home" "$work/tmp" "$out"
# A user who has met the welcome wizard before: it would cover the window.
mkdir -p "$work/home/.config/parlenza"
printf '[General]\nhas_run_before=true\n' >"$work/home/.config/parlenza/com.parlenza.app.conf"
cp "$build/src/app/Parlenza-main" "$work/app/"

cat >"$work/reply.md" <<'REPLY'
<think>They want to read a text file one line at a time. Iterating over the file object is the
simplest way and keeps memory flat; a with block closes the file; enumerate gives line numbers.</think>
Open the file in a `with` block and loop over it: Python reads one line at a time, so even a very large file never has to fit in memory.

```python
with open("notes.txt", encoding="utf-8") as f:
    for number, line in enumerate(f, start=1):
        print(number, line.rstrip("\n"))
```

The `with` block closes the file for you, even when an error stops the loop early.
REPLY
"$build/tests/support/fake_ollama_server" --installed llama3.2:3b,nomic-embed-text \
  --available mistral:7b --reply-file "$work/reply.md" --pull-pause-ms 1500 \
  >"$work/server.out" 2>"$work/server.err" &
server=$!
host=""
for _ in $(seq 100); do
  host=$(head -n1 "$work/server.out" 2>/dev/null || true)
  [ -n "$host" ] && break
  sleep 0.1
done
[ -n "$host" ] || { cat "$work/server.err" >&2; exit 1; }

# The window is 1400 x 900 and centred: a screen of that size shows it whole, and any
# dialog over it.
env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" LANG=C.UTF-8 \
  XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  OLLAMA_HOST="$host" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  BUNDLED_OLLAMA_PATH="$build/tests/support/fake_ollama_cli" \
  FAKE_OLLAMA_MODELS=llama3.2:3b,nomic-embed-text \
  PARLENZA_HISTORY="$work/app/chat_history.json" \
  PARLENZA_KB="$work/app/knowledge_base/metadata.json" \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" bash -c '
    set -euo pipefail
    "$0/app/Parlenza-main" &
    program=$!
    status=0
    timeout 300 /usr/bin/python3 "$1" "$2" || status=$?
    kill -TERM "$program" 2>/dev/null || true
    wait "$program" || true
    exit $status
  ' "$work" "$root/scripts/screenshots.py" "$out" ||
  { echo "screenshots failed; the program's log:" >&2; tail -n 40 "$work/tmp/parlen_debug.log" >&2; exit 1; }

echo "Screenshots in $out: look at them before committing."
