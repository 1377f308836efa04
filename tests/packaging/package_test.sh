#!/usr/bin/env bash
# The Debian package, as a user gets it.
#
#   package_test.sh build   BUILD_DIR WORK_DIR
#       Builds the package from BUILD_DIR with CPack, checks its control fields and file
#       list, and validates its menu entry, AppStream metainfo and icons.
#   package_test.sh install BUILD_DIR WORK_DIR FAKE_SERVER
#       Installs the package built by "build", starts `parlenza` under xvfb-run against the
#       fake model server with a fresh HOME, sends a message, restarts it and sends another,
#       checks that the chat landed in ~/.local/share/parlenza and nowhere else, and removes
#       the package. Needs root; exits with 77 (skipped) otherwise.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
work=$3
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      fail "$tool is missing (bash scripts/install-deps.sh --tests installs it)"
  done
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$work/parlenza_${version}_${arch}.deb"

build_and_inspect() {
  need cpack dpkg-deb dpkg-shlibdeps file readelf ldd desktop-file-validate appstreamcli
  rm -rf "$work/root" "$work/_CPack_Packages" "$deb"
  local started=$SECONDS
  cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack could not build the package"; }
  [ -f "$deb" ] || { cat "$work/cpack.log"; fail "no $deb"; }
  echo "package built in $((SECONDS - started)) s: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

  # Control fields.
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = parlenza ] || fail "package name $(field Package)"
  [ "$(field Version)" = 1.1.0 ] || fail "version $(field Version)"
  [ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture)"
  local depends
  depends=$(field Depends)
  echo "Depends: $depends"
  # Computed from the binaries by dpkg-shlibdeps (the PDF reader's from the PDF module),
  # plus the fonts.
  for dep in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libcurl4 libpoppler-cpp0v5 \
    libzip4 fonts-noto-color-emoji fonts-dejavu-core; do
    # Compared as words: a package name may hold regular expression characters (libstdc++6).
    grep -qxF "$dep" <<<"$(sed 's/, /\n/g; s/ (/\n(/g' <<<"$depends")" || fail "Depends lacks $dep"
  done
  # grep reads whole outputs here: with pipefail, a grep -q that stops early turns the
  # writer's broken pipe into a failure.
  grep -q "^ Description: chat with language models" <<<"$(dpkg-deb -I "$deb")" ||
    fail "no description"

  # Files: exactly these, with these kinds and modes.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { line = $1 " " $6; if ($7 == "->") line = line " -> " $8; print line }' |
    sort >"$work/files.txt"
  {
    echo "-rw-r--r-- ./usr/lib/parlenza/system-install"
    echo "-rw-r--r-- ./usr/lib/parlenza/parlenza_pdf.so"
    echo "-rw-r--r-- ./usr/share/applications/com.parlenza.app.desktop"
    echo "-rw-r--r-- ./usr/share/metainfo/com.parlenza.app.metainfo.xml"
    echo "-rwxr-xr-x ./usr/lib/parlenza/Parlenza-main"
    echo "-rwxr-xr-x ./usr/lib/parlenza/launcher"
    echo "lrwxrwxrwx ./usr/bin/parlenza -> ../lib/parlenza/launcher"
    for size in 16 22 24 32 48 64 128 256 512; do
      echo "-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/com.parlenza.app.png"
    done
  } | sort >"$work/expected-files.txt"
  diff -u "$work/expected-files.txt" "$work/files.txt" || fail "the package's files differ"

  dpkg-deb -x "$deb" "$work/root"
  local root="$work/root"
  for program in Parlenza-main launcher; do
    grep -q "ELF.*, stripped" <<<"$(file -L "$root/usr/lib/parlenza/$program")" ||
      fail "$program is no stripped program: $(file -L "$root/usr/lib/parlenza/$program")"
  done
  local module="$root/usr/lib/parlenza/parlenza_pdf.so"
  grep -q "ELF.*shared object.*, stripped" <<<"$(file -L "$module")" ||
    fail "the PDF module is no stripped shared object: $(file -L "$module")"
  # The program loads the PDF reader only through the module, whose libraries the system has.
  ! grep -q poppler <<<"$(readelf -d "$root/usr/lib/parlenza/Parlenza-main")" ||
    fail "Parlenza-main links the PDF reader itself"
  ! grep -q "not found" <<<"$(ldd "$module")" || fail "the PDF module lacks libraries: $(ldd "$module")"
  for size in 16 22 24 32 48 64 128 256 512; do
    grep -q "PNG image data, $size x $size, 8-bit/color RGBA" \
      <<<"$(file "$root/usr/share/icons/hicolor/${size}x${size}/apps/com.parlenza.app.png")" ||
      fail "the ${size} px icon"
  done

  # The menu entry and the metainfo, alone and as the installed tree shows them.
  desktop-file-validate "$root/usr/share/applications/com.parlenza.app.desktop" ||
    fail "desktop-file-validate"
  appstreamcli validate --no-net "$root/usr/share/metainfo/com.parlenza.app.metainfo.xml" ||
    fail "appstreamcli validate"
  appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
  grep -qx "Icon=com.parlenza.app" "$root/usr/share/applications/com.parlenza.app.desktop" ||
    fail "the menu entry names another icon"
  grep -qx "Exec=parlenza" "$root/usr/share/applications/com.parlenza.app.desktop" ||
    fail "the menu entry starts another command"

  # The packaged program answers with the package's version, on the system's libraries.
  local answer
  answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$root/usr/lib/parlenza/Parlenza-main" --version) || fail "Parlenza-main --version failed"
  [ "$answer" = "Parlenza $version" ] || fail "Parlenza-main --version said: $answer"
  echo "PASS: package built, inspected and validated"
}

# ---------------------------------------------------------------------------------------
# Installed: the rest runs only where the runner may install packages.

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${installed_here:-}" ]; then
    DEBIAN_FRONTEND=noninteractive dpkg -r parlenza >"$work/remove.log" 2>&1 ||
      cat "$work/remove.log"
  fi
}

install_and_use() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: installing the package needs root; run the tests as root to install,"
    echo "use and remove it (the package itself was built and checked by packaging_build)."
    exit 77
  fi
  # Only an installed package counts: one removed earlier leaves its removal script known
  # to dpkg ("config-files"), which is not in the way.
  if [ "$(dpkg-query -W -f='${db:Status-Status}' parlenza 2>/dev/null)" = installed ]; then
    echo "SKIPPED: a parlenza package is already installed on this machine; the test leaves it alone."
    exit 77
  fi
  need xvfb-run xdotool
  [ -f "$deb" ] || fail "no $deb: packaging_build makes it"
  local fake=$4
  trap cleanup EXIT

  installed_here=1
  if ! DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/install.log" 2>&1; then
    # Missing dependencies: apt fetches them and finishes the installation.
    DEBIAN_FRONTEND=noninteractive apt-get -f install -y --no-install-recommends \
      >>"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the package did not install"; }
  fi
  grep -q "^Status: install ok installed" <<<"$(dpkg -s parlenza)" || fail "not installed"
  [ "$(readlink -f "$(command -v parlenza)")" = /usr/lib/parlenza/launcher ] ||
    fail "parlenza on the search path is not the installed launcher"
  local before
  before=$(find /usr/lib/parlenza | sort)

  local home="$work/home" tmp="$work/tmp"
  rm -rf "$home" "$tmp"
  mkdir -p "$home/.config/parlenza" "$tmp"
  # The model a user would have chosen in the selector.
  printf '[General]\nselected_model=llama3.2:1b\n' >"$home/.config/parlenza/com.parlenza.app.conf"
  "$fake" --installed llama3.2:1b >"$work/server.out" 2>"$work/server.err" &
  pids+=($!)
  local host=""
  for _ in $(seq 100); do
    host=$(head -n1 "$work/server.out" 2>/dev/null || true)
    [ -n "$host" ] && break
    sleep 0.1
  done
  [ -n "$host" ] || fail "the fake server did not start: $(cat "$work/server.err")"

  echo "first start"
  session "$home" "$tmp" "$host" "Hello from the installed package" 1 welcome
  echo "second start"
  session "$home" "$tmp" "$host" "And again after a restart" 2 ""

  local data="$home/.local/share/parlenza"
  local history="$data/chat_history.json"
  # One chat, reopened at the second start: both questions and both replies in order.
  /usr/bin/python3 - "$history" <<'PY' || fail "the chat was not kept across the restart"
import json, sys
sessions = json.load(open(sys.argv[1], encoding="utf-8"))["sessions"]
texts = [(m["role"], m["content"]) for m in sessions[0]["messages"] if m["role"] != "system"]
assert len(sessions) == 1, sessions
assert [t for t in texts if t[0] == "user"] == [
    ("user", "Hello from the installed package"), ("user", "And again after a restart")], texts
assert sum(1 for r, c in texts if r == "assistant" and "How can I help you today?" in c) == 2, texts
PY
  grep -q "^Data folder: $data (installed for all users" "$tmp/parlen_debug.log" ||
    fail "the debug log does not name the data folder: $(grep '^Data folder' "$tmp/parlen_debug.log")"
  [ "$(stat -c %a "$data")" = 700 ] || fail "the data folder is not private"

  # Nothing written beside the programs, and the package's files as they were installed.
  [ "$(find /usr/lib/parlenza | sort)" = "$before" ] ||
    fail "files appeared in /usr/lib/parlenza: $(find /usr/lib/parlenza | sort | diff <(echo "$before") - || true)"
  dpkg --verify parlenza || fail "installed files were changed"
  echo "files in HOME:"
  (cd "$home" && find . -type f | sort | sed 's/^/  /')

  DEBIAN_FRONTEND=noninteractive dpkg -r parlenza >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log"; fail "the package did not remove"; }
  installed_here=""
  [ ! -e /usr/lib/parlenza ] && [ ! -e /usr/bin/parlenza ] ||
    fail "files were left after removing the package"
  [ -f "$history" ] || fail "removing the program removed the user's chats"
  echo "PASS: installed, started from the search path, chatted, restarted, removed"
}

# One start of the installed program under xvfb-run: waits for the window (and at the
# first start for the welcome wizard, which it closes), types a message, waits until
# the history holds `replies` replies, and closes the program as a logout does.
session() {
  local home=$1 tmp=$2 host=$3 message=$4 replies=$5 welcome=$6
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8 \
    OLLAMA_HOST="$host" MESSAGE="$message" REPLIES="$replies" WELCOME="$welcome" \
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash -c '
      set -euo pipefail
      parlenza >"$TMPDIR/launcher.out" 2>&1 &
      launcher=$!
      window=$(timeout 60 xdotool search --sync --onlyvisible --name "^Parlenza$" | head -n1) ||
        { echo "no window"; cat "$TMPDIR/launcher.out"; exit 1; }
      if [ -n "$WELCOME" ]; then
        # A first start greets the user with the wizard; it is closed as a user would.
        wizard=$(timeout 30 xdotool search --sync --onlyvisible --name "^Welcome to Parlenza$" |
          head -n1) || { echo "no welcome wizard at the first start"; exit 1; }
        sleep 0.5
        xdotool windowfocus --sync "$wizard"
        xdotool key Escape
        for _ in $(seq 50); do
          xdotool search --onlyvisible --name "^Welcome to Parlenza$" >/dev/null || break
          sleep 0.1
        done
      fi
      xdotool windowfocus --sync "$window"
      sleep 1
      xdotool type --delay 20 "$MESSAGE"
      xdotool key Return
      history="$HOME/.local/share/parlenza/chat_history.json"
      for _ in $(seq 600); do
        if [ -f "$history" ] &&
           [ "$(grep -o "How can I help you today?" "$history" | wc -l)" -ge "$REPLIES" ]; then
          break
        fi
        sleep 0.1
      done
      program=$(pgrep -P "$launcher" || true)
      [ -n "$program" ] && kill -TERM $program
      wait "$launcher" || { echo "the launcher ended with $?"; cat "$TMPDIR/launcher.out"; exit 1; }
    ' || fail "the session did not run: $(tail -n 30 "$tmp/parlen_debug.log" 2>/dev/null)"
}

case "$mode" in
  build) build_and_inspect ;;
  install) install_and_use "$@" ;;
  *) fail "usage: $0 build|install BUILD_DIR WORK_DIR [FAKE_SERVER]" ;;
esac
