#!/usr/bin/env bash
# Builds the release preset and runs the showcase from its folder in the
# build tree (build/release/showcase/, where its generated data lies), on a
# virtual display when there is none. The arguments go to the program
# (`make run ARGS=...`); a relative --screenshot file is taken from the
# folder this script was started in. The build tree is configured only when
# it needs it (scripts/build.sh), and two runs started together build it one
# after the other.
set -euo pipefail
start=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/build.sh release -- -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target Brackenfel
folder=build/release/showcase
if [[ ! -x "$folder/Brackenfel" ]]; then
  echo "The showcase is not built: $folder/Brackenfel is missing." >&2
  exit 1
fi
args=()
screenshot=no
for a in "$@"; do
  if [[ "$a" == --screenshot=* ]]; then
    screenshot=yes
    file=${a#--screenshot=}
    [[ "$file" == /* ]] || file="$start/$file"
    a="--screenshot=$file"
  fi
  args+=("$a")
done
cd "$folder"
if [[ -z "${DISPLAY:-}" && "$screenshot" == no ]]; then
  exec bash "$root/scripts/virtual-display.sh" ./Brackenfel "${args[@]}"
fi
exec ./Brackenfel "${args[@]}"
