#!/usr/bin/env bash
# Installs the Debian packages the build and the program need. Idempotent: does nothing when
# every package is already installed.
#   --tests        also the tools only the tests use (never needed to build or run the program)
#   --fuzz         also clang with libFuzzer, for the fuzz preset (scripts/fuzz.sh)
#   --screenshots  also what scripts/screenshots.sh drives the program with
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev libsimdjson-dev
  libpoppler-cpp-dev
  libzip-dev
  libarchive-dev
  libfontconfig-dev
  googletest libgtest-dev libgmock-dev
  libcpp-httplib-dev
  libbenchmark-dev
  fonts-noto-color-emoji fonts-dejavu-core
)

# Test-only tools: the Windows launcher is cross-built with mingw-w64 and run under wine;
# RE2 is the reference the fuzz corpus replay checks the reasoning filter against. The
# package test builds the Debian package (dpkg-dev, file), validates its menu entry and
# metainfo (desktop-file-utils, appstream) and, as root, runs the installed program under
# Xvfb, typing with xdotool and reading the stored chat with python3.
TEST_PACKAGES=(
  g++-mingw-w64-x86-64
  wine64
  libre2-dev
  dpkg-dev file desktop-file-utils appstream
  xvfb xauth xdotool python3
)
# The screenshots: the program under Xvfb, driven through the accessibility bus, pictures
# taken with ImageMagick (which also renders the menu icon's sizes).
SCREENSHOT_PACKAGES=(
  xvfb xauth xdotool imagemagick
  dbus-daemon at-spi2-core python3 python3-pyatspi
)
# The fuzz preset: libFuzzer targets built with clang.
FUZZ_PACKAGES=(
  clang-14 libclang-rt-14-dev libre2-dev
)

for arg in "$@"; do
  case "$arg" in
    --tests) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    --fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    --screenshots) PACKAGES+=("${SCREENSHOT_PACKAGES[@]}") ;;
    *)
      echo "usage: $0 [--tests] [--fuzz] [--screenshots]" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
