#!/usr/bin/env bash
# Configures and builds the tsan preset (ThreadSanitizer), then runs every
# test through CTest with the suppressions of tests/tsan.supp. Arguments go to
# ctest (e.g. -R rtl --repeat until-fail:10). Not part of `make test`.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/build.sh tsan -- -j "$jobs"
ctest --preset tsan -j "$jobs" "$@"
