#!/usr/bin/env bash
# Builds the release preset and runs the showcase, on a virtual display
# when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exe=build/release/showcase/brackenfel
if [[ ! -x "$exe" ]]; then
  echo "The showcase is not built yet: there is nothing to run." >&2
  exit 1
fi
cd showcase
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "../$exe" "$@"
fi
exec "../$exe" "$@"
