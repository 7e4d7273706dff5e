#!/usr/bin/env bash
# Configures and builds the asan preset, then runs every test through CTest.
# The window tests need a display: without DISPLAY a virtual one (Xvfb,
# 24-bit) is started for the run. The preset compiles in unity batches;
# TAVOLIN_UNITY=OFF in the environment compiles file by file instead.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/build.sh asan "-DTAVOLIN_UNITY=${TAVOLIN_UNITY:-ON}" -- -j "$jobs"
export TAVOLIN_REQUIRE_DISPLAY=1
if [[ -z "${DISPLAY:-}" ]]; then
  exec bash scripts/virtual-display.sh ctest --preset asan -j "$jobs" "$@"
fi
ctest --preset asan -j "$jobs" "$@"
