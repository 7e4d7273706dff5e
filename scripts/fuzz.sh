#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every harness of fuzz/ for the given
# number of seconds each (default 60):
#   scripts/fuzz.sh [seconds] [harness...]     e.g. scripts/fuzz.sh 600 zip tvx
# The corpora grow in build/fuzz/runs/corpus/<harness> from one run to the
# next; the seeds are written afresh by fuzz_seeds. An input that crashes,
# leaks, hangs (30 s), allocates more than 1 GiB at once or makes the process
# pass 2 GiB is a finding, saved in build/fuzz/runs/findings/. Not part of
# `make test`; exits non-zero when any harness has a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
harnesses=("$@")
(( ${#harnesses[@]} )) || harnesses=(json bson zip picture tvx model form package dialogue inventory skills obj mtl gltf dds targa xml maps components component_refs scene)

bash scripts/build.sh fuzz -- -j "$(nproc)"

bin=build/fuzz/fuzz
runs=build/fuzz/runs
rm -rf "$runs/seeds"
"$bin/fuzz_seeds" "$runs/seeds"
mkdir -p "$runs/findings"
export UBSAN_OPTIONS=print_stacktrace=1

failed=()
for h in "${harnesses[@]}"; do
  corpus=$runs/corpus/$h
  mkdir -p "$corpus"
  dict=()
  case $h in json|model|form|gltf) dict=(-dict=fuzz/json.dict) ;; esac
  # The scene harness draws with the GPU driver, whose own blocks the tests'
  # LeakSanitizer suppressions leave out (tests/lsan.supp).
  leaks=${LSAN_OPTIONS:-}
  [[ $h == scene ]] && leaks="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  echo "== fuzz_$h: ${seconds} s"
  if LSAN_OPTIONS=$leaks "$bin/fuzz_$h" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=30 \
       -print_final_stats=1 "${dict[@]}" -artifact_prefix="$runs/findings/$h-" \
       "$corpus" "$runs/seeds/$h" >"$runs/$h.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done ' "$runs/$h.log" || true
  else
    failed+=("$h")
    tail -n 40 "$runs/$h.log"
  fi
done

if (( ${#failed[@]} )); then
  echo "findings in: ${failed[*]} (inputs in $runs/findings, logs in $runs/<harness>.log)" >&2
  exit 1
fi
echo "no findings"
