#!/usr/bin/env bash
# Installs what is missing, builds the test suite twice (plain and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs it in both builds. The suite
# includes fuzz_corpus_replay, which feeds every fuzz corpus file to its target once.
# The plain build also cross-builds the Windows launcher and runs its tests under wine;
# the sanitizer build skips them (launcher.exe is not instrumented, a second run adds nothing).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for preset in default asan; do
  echo "=== ${preset} ==="
  if [ "$preset" = default ]; then windows_tests=ON; else windows_tests=OFF; fi
  cmake --preset "$preset" -DPARLENZA_WINDOWS_LAUNCHER_TESTS="$windows_tests"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
