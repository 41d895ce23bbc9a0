#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for a fixed time,
# starting from its checked-in seeds under fuzz/corpus/TARGET.
#
#   fuzz/run.sh [-t SECONDS] [-j JOBS] [TARGET...]
#
# -t  seconds per target (default 60); -j  targets run at once (default: the
# number of processors). With no TARGET, every target runs.
# Inputs that reach new coverage are kept in build-fuzz/corpus/TARGET and used
# again by the next run; a crash, leak or hang is written to
# fuzz/findings/TARGET/ and makes the script exit non-zero. A summary line per
# target gives its runs and the edges covered.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=$(nproc)
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

build=build-fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# -O1 with line tables only: quick to build (the Beast sources dominate),
# still fast to run, and enough for symbolized stack traces. Neither the unit
# tests nor GoogleTest are needed here.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_FLAGS_FUZZ="-O1 -gline-tables-only" \
  -DCMAKE_C_FLAGS_FUZZ="-O1 -gline-tables-only" -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVANTA_FUZZ=ON -DORVANTA_TESTS=OFF "${launcher[@]}" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(cd fuzz/corpus && ls))
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

mkdir -p "$build/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target; its output goes to build-fuzz/logs/TARGET.log.
run_one() {
  local name=$1
  local work="$build/corpus/$name" findings="fuzz/findings/$name" log="$build/logs/$name.log"
  mkdir -p "$work" "$findings"
  local dict=()
  case $name in
    message_fuzzer|config_fuzzer) dict=(-dict=fuzz/json.dict) ;;
    http_fuzzer) dict=(-dict=fuzz/http.dict) ;;
  esac
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "$work" "fuzz/corpus/$name" >"$log" 2>&1
}

# Starts the targets, at most $jobs at once; each leaves its exit status in
# build-fuzz/logs/TARGET.status.
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (if run_one "$name"; then echo 0; else echo 1; fi >"$build/logs/$name.status") &
done
wait
failed=()
for name in "${targets[@]}"; do
  [ "$(cat "$build/logs/$name.status" 2>/dev/null)" = 0 ] || failed+=("$name")
done

printf '%-16s %10s %8s %8s %8s\n' target runs edges features corpus
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  edges=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  printf '%-16s %10s %8s %8s %8s\n' "$name" "${runs:-?}" "${edges:-?}" "${features:-?}" "${corpus:-?}"
done

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "FAILED: $name (log: $build/logs/$name.log; input: fuzz/findings/$name/)" >&2
    grep -E 'ERROR|property failed|runtime error|SUMMARY|Test unit written' "$build/logs/$name.log" | head -20 >&2 || true
  done
  exit 1
fi
