#!/usr/bin/env bash
# Configures a preset's build tree when it needs it, then builds it:
#
#   scripts/build.sh PRESET [-DNAME=VALUE...] [-- BUILD_ARGUMENTS...]
#
# The tree (build/PRESET) is configured when it has never been configured
# through to the end, when CMakePresets.json changed since, or when a setting
# given here differs from the one in its cache. Any other change (a
# CMakeLists.txt, a file added to a folder) the build notices itself: it
# runs CMake again on its own. One configure and build of a tree runs at a
# time: another one started meanwhile (a second `make run` in the same
# folder) waits for it, then finds the tree up to date.
set -euo pipefail
if (( $# == 0 )); then
  echo "usage: $0 PRESET [-DNAME=VALUE...] [-- BUILD_ARGUMENTS...]" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
preset=$1
shift
settings=()
while (( $# )) && [[ $1 != -- ]]; do
  settings+=("$1")
  shift
done
(( $# )) && shift
tree=build/$preset

mkdir -p build
exec {lock}>"build/.$preset.lock"
if ! flock -n "$lock"; then
  echo "Waiting for the other build of $tree to end ..." >&2
  flock "$lock"
fi

# A tree configured and generated through has its cache and its build file,
# which every configure writes anew (and the build runs CMake again when the
# cache is newer than it).
configure=no
if [[ ! -f $tree/build.ninja || ! -f $tree/CMakeCache.txt ]] || [[ CMakePresets.json -nt $tree/build.ninja ]] ||
   [[ -f CMakeUserPresets.json && CMakeUserPresets.json -nt $tree/build.ninja ]]; then
  configure=yes
else
  for setting in "${settings[@]}"; do
    # -DNAME=VALUE or -DNAME:TYPE=VALUE against the cache's NAME:TYPE=VALUE.
    if [[ $setting =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]]; then
      cached=$(grep -m1 "^${BASH_REMATCH[1]}:" "$tree/CMakeCache.txt" || true)
      [[ -n $cached && ${cached#*=} == "${BASH_REMATCH[3]}" ]] || configure=yes
    else
      configure=yes
    fi
  done
fi
if [[ $configure == yes ]]; then
  cmake --preset "$preset" "${settings[@]}" >/dev/null
fi
cmake --build --preset "$preset" "$@"
