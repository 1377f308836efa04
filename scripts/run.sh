#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it the way users do:
# through the launcher, which turns software rendering on where the machine needs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target Parlenza-main launcher
exec ./build/release/src/app/launcher "$@"
