#!/usr/bin/env bash
# Builds the benchmark programs (release, with their peer libraries) and runs
# each one; the figures are printed, never checked.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
for b in build/bench/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
