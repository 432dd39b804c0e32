#!/usr/bin/env bash
# Builds every fuzz target with the whole project instrumented (build-fuzz/, clang) and
# runs each for SECONDS on a copy of its seed corpus, two at a time. Prints per target the
# executions, the coverage reached and the result; a crashing input is kept under
# build-fuzz/fuzz-runs/<target>/ (add it to the target's corpus once fixed, so CTest replays it).
#   scripts/fuzz.sh [SECONDS] [TARGET...]                  default 60 s, every target
#   scripts/fuzz.sh --before-after [SECONDS] [TARGET...]
# --before-after also builds build-fuzz-before/, where only the harness files are
# instrumented (the libraries plain, as fuzz builds used to be), runs both builds of each
# target side by side for the same time from the same seeds, and prints a table: coverage
# each build reached, then, counted by the instrumented build (the same ruler for all
# three), the coverage of the seeds alone and of the harness-only run's corpus; executions.
set -euo pipefail
cd "$(dirname "$0")/.."
compare=0
if [ "${1:-}" = "--before-after" ]; then compare=1; shift; fi
seconds=${1:-60}
shift || true
scripts/setup.sh --deps
clang_tree=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DTESSAVANE_TESTS=OFF -DTESSAVANE_BENCH=OFF)
cmake -S . -B build-fuzz "${clang_tree[@]}" -DTESSAVANE_FUZZ=ON >/dev/null

declare -A binary before corpus dict
names=()
while IFS=$'\t' read -r name bin seeds words; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  names+=("$name"); binary[$name]=$bin; corpus[$name]=$seeds; dict[$name]=$words
  before[$name]=$PWD/build-fuzz-before/harness_only/${name}_fuzz
done < build-fuzz/fuzz_targets.txt
((${#names[@]})) || { echo "fuzz.sh: no such target: $*" >&2; exit 2; }
cmake --build build-fuzz -j "${TESSAVANE_JOBS:-2}" --target "${names[@]/%/_fuzz}"
if ((compare)); then
  cmake -S . -B build-fuzz-before "${clang_tree[@]}" -DTESSAVANE_FUZZ=OFF \
    -DCMAKE_PROJECT_INCLUDE="$PWD/bench/fuzz/harness_only.cmake" >/dev/null
  cmake --build build-fuzz-before -j "${TESSAVANE_JOBS:-2}" --target "${names[@]/%/_fuzz}"
fi

runs=build-fuzz/fuzz-runs
rm -rf "$runs"
last_cov() { grep -o 'cov: [0-9]*' "$1" | tail -1 | grep -o '[0-9]*' || true; }
# run_one NAME BINARY WORK: fuzz for SECONDS on a fresh copy of the seeds; WORK/summary gets
# "execs cov ft result".
run_one() {
  local name=$1 bin=$2 work=$3
  mkdir -p "$work/corpus"
  cp -r "${corpus[$name]}/." "$work/corpus/"
  local extra=()
  [ -n "${dict[$name]}" ] && extra+=("-dict=${dict[$name]}")
  ((compare)) && extra+=(-seed=1)
  local status=0
  "$bin" "$work/corpus" -max_total_time="$seconds" -print_final_stats=1 \
    -rss_limit_mb=2048 -artifact_prefix="$work/" "${extra[@]}" >"$work/log" 2>&1 || status=$?
  local execs ft result
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || true)
  ft=$(grep -o 'ft: [0-9]*' "$work/log" | tail -1 | grep -o '[0-9]*' || true)
  if [ "$status" -eq 0 ]; then result=ok
  else result="FAILED($(ls "$work" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -1))"; fi
  echo "${execs:-?} $(c=$(last_cov "$work/log"); echo "${c:-?}") ${ft:-?} $result" >"$work/summary"
}

if ! ((compare)); then
  pids=()
  for name in "${names[@]}"; do
    run_one "$name" "${binary[$name]}" "$runs/$name" &
    pids+=($!)
    if ((${#pids[@]} >= 2)); then wait -n || true; pids=($(jobs -rp)); fi
  done
  wait || true
  failed=0
  for name in "${names[@]}"; do
    read -r execs cov ft result <"$runs/$name/summary"
    printf '%-28s %12s execs %7s cov %7s ft  %s\n' "$name" "$execs" "$cov" "$ft" "$result"
    [ "$result" = ok ] || failed=1
  done
  exit $failed
fi

# Both builds of one target at once, so they share the machine's load.
failed=0
printf '%-28s %10s %10s %8s %14s %14s %14s  %s\n' target "before cov" "after cov" seeds "before corpus" \
  "before execs" "after execs" result
for name in "${names[@]}"; do
  run_one "$name" "${before[$name]}" "$runs/$name/before" &
  run_one "$name" "${binary[$name]}" "$runs/$name/after" &
  wait
  # The harness-only build counts only the harness's edges; replaying the seeds and its
  # corpus in the instrumented build measures what it found with the after column's ruler.
  mkdir -p "$runs/$name/seeds"
  cp -r "${corpus[$name]}/." "$runs/$name/seeds/"
  "${binary[$name]}" "$runs/$name/seeds" -runs=0 -rss_limit_mb=2048 >"$runs/$name/seeds.log" 2>&1 || true
  "${binary[$name]}" "$runs/$name/before/corpus" -runs=0 -rss_limit_mb=2048 \
    >"$runs/$name/before/replay.log" 2>&1 || true
  read -r b_execs b_cov _ b_result <"$runs/$name/before/summary"
  read -r a_execs a_cov _ a_result <"$runs/$name/after/summary"
  replay=$(last_cov "$runs/$name/before/replay.log")
  seeds=$(last_cov "$runs/$name/seeds.log")
  result=ok
  if [ "$b_result" != ok ] || [ "$a_result" != ok ]; then result="before $b_result, after $a_result"; failed=1; fi
  printf '%-28s %10s %10s %8s %14s %14s %14s  %s\n' "$name" "$b_cov" "$a_cov" "${seeds:-?}" "${replay:-?}" \
    "$b_execs" "$a_execs" "$result"
done
exit $failed
