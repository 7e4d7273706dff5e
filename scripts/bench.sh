#!/usr/bin/env bash
# Builds the benchmark programs (release, with their peer libraries) and runs
# each one; the figures are printed, never checked. CMAKE_BUILD_PARALLEL_LEVEL,
# when set, bounds the build jobs (the machine's processor count otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh bench -- -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
for b in build/bench/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  # The frame program also measures frames in a window: without DISPLAY it
  # gets a virtual one (Xvfb, 24-bit).
  if [[ "$(basename "$b")" == bench_frame && -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
    bash scripts/virtual-display.sh "$b" "$@"
  else
    "$b" "$@"
  fi
done
