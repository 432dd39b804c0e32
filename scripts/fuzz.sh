#!/usr/bin/env bash
# Builds every fuzz target with the whole project instrumented (build-fuzz/, clang) and
# runs each for SECONDS on a copy of its seed corpus, two at a time. Prints per target the
# executions, the coverage reached and the result; a crashing input is kept under
# build-fuzz/fuzz-runs/<target>/ (add it to the target's corpus once fixed, so CTest replays it).
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default 60 s, every target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
scripts/setup.sh --deps
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTESSAVANE_FUZZ=ON -DTESSAVANE_TESTS=OFF -DTESSAVANE_BENCH=OFF >/dev/null

declare -A binary corpus dict
names=()
while IFS=$'\t' read -r name bin seeds words; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  names+=("$name"); binary[$name]=$bin; corpus[$name]=$seeds; dict[$name]=$words
done < build-fuzz/fuzz_targets.txt
((${#names[@]})) || { echo "fuzz.sh: no such target: $*" >&2; exit 2; }
cmake --build build-fuzz -j "${TESSAVANE_JOBS:-2}" --target "${names[@]/%/_fuzz}"

runs=build-fuzz/fuzz-runs
rm -rf "$runs"
run_one() {
  local name=$1 work=$runs/$1
  mkdir -p "$work/corpus"
  cp -r "${corpus[$name]}/." "$work/corpus/"
  local extra=()
  [ -n "${dict[$name]}" ] && extra+=("-dict=${dict[$name]}")
  local status=0
  "${binary[$name]}" "$work/corpus" -max_total_time="$seconds" -print_final_stats=1 \
    -rss_limit_mb=2048 -artifact_prefix="$work/" "${extra[@]}" >"$work/log" 2>&1 || status=$?
  local execs cov ft result
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | grep -o '[0-9]*' || true)
  ft=$(grep -o 'ft: [0-9]*' "$work/log" | tail -1 | grep -o '[0-9]*' || true)
  if [ "$status" -eq 0 ]; then result=ok
  else result="FAILED ($(ls "$work" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -1))"; fi
  printf '%-28s %12s execs %7s cov %7s ft  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result" >"$work/summary"
}

pids=()
for name in "${names[@]}"; do
  run_one "$name" &
  pids+=($!)
  if ((${#pids[@]} >= 2)); then wait -n || true; pids=($(jobs -rp)); fi
done
wait || true

failed=0
for name in "${names[@]}"; do
  cat "$runs/$name/summary"
  grep -q FAILED "$runs/$name/summary" && failed=1
done
exit $failed
