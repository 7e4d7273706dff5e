#!/usr/bin/env bash
# Configures and builds the asan preset, then runs every test through CTest.
# The window tests need a display: without DISPLAY a virtual one (Xvfb,
# 24-bit) is started for the run. The preset compiles in unity batches;
# TAVOLIN_UNITY=OFF in the environment compiles file by file instead.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset asan ${TAVOLIN_UNITY:+"-DTAVOLIN_UNITY=$TAVOLIN_UNITY"} >/dev/null
cmake --build --preset asan -j "$jobs"
export TAVOLIN_REQUIRE_DISPLAY=1
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" ctest --preset asan -j "$jobs" "$@"
fi
ctest --preset asan -j "$jobs" "$@"
