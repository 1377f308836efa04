#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: does nothing when every package is already installed.
#   --tests  also the tools only the tests use (never needed to build or run the program)
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libpoppler-cpp-dev
  libzip-dev
  libre2-dev
  googletest libgtest-dev libgmock-dev
  libcpp-httplib-dev
  libbenchmark-dev
  fonts-noto-color-emoji fonts-dejavu-core
)

# Test-only tools.
TEST_PACKAGES=(
  clang-14 libclang-rt-14-dev  # the fuzz preset: libFuzzer targets
)
if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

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
