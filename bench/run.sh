#!/usr/bin/env bash
# Builds the helper (Release, in build/) and the benchmarks (build/bench), runs
# every benchmark from one run and prints each figure beside its target: the
# driver's table (runs of a no-op, start-up and memory, also on an Xvfb of its
# own), in-process moves against the raw XTest floor on that Xvfb, and the lag
# distributions of bench/lag.py for the four configurations. Arguments go to
# the driver (--n N, --nc N, --startup-runs K, --rounds R, --only ...);
# ORVANTA_BENCH_LAG_SECONDS sets the length of the move streams (5) and
# ORVANTA_BENCH_WHEEL_SECONDS that of the wheel streams (1). --record also
# writes the output into bench/README.md as the last run.
set -euo pipefail
cd "$(dirname "$0")/.."
record=0
args=()
for a in "$@"; do
  if [ "$a" = --record ]; then record=1; else args+=("$a"); fi
done
scripts/deps.sh -f scripts/build-deps.txt
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target orvanta-helper -j2 >&2
cmake -S bench -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j2 >&2
table=$(mktemp)
xvfb_pid=
stop_xvfb() {
  # SIGTERM: Xvfb removes its lock file on the way out.
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$table"
}
trap stop_xvfb EXIT
# An Xvfb of its own: -displayfd picks a free display and writes its number
# (in two writes: read up to the line feed before closing).
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb_pid=$!
read -r display_number <"$fifo"
rm -f "$fifo"
display=":$display_number"
echo "Uptime at the start: $(uptime)"
echo
# On a shared machine other work lands in the middle of a measurement. Unless
# ORVANTA_BENCH_PRIORITY=0, the driver runs in a session of its own whose
# scheduling group gets a raised weight, and with a raised nice value (both
# where allowed; otherwise it runs as usual). The helper and the floor inherit
# the same priority, so the comparison stays fair.
run_driver() {
  if [ "${ORVANTA_BENCH_PRIORITY:-1}" = 0 ]; then
    "$@"
  else
    setsid -w /bin/sh -c 'echo -15 >/proc/self/autogroup 2>/dev/null; exec nice -n -15 "$@" 2>&3' sh "$@" 3>&2 2>/dev/null
  fi
}
{
  run_driver build/bench/orvanta_bench --helper build/orvanta-helper --tool build/bench/noop_tool \
    --display "$display" "${args[@]}"
  echo
  echo "In-process moves on Xvfb $display (build/bench/xdo_injector_bench 2000 9):"
  echo
  run_driver env DISPLAY="$display" build/bench/xdo_injector_bench 2000 9
  echo
  run_driver /usr/bin/python3 bench/lag.py --seconds "${ORVANTA_BENCH_LAG_SECONDS:-5}" \
    --wheel-seconds "${ORVANTA_BENCH_WHEEL_SECONDS:-1}" --all
  echo
  echo "Uptime at the end: $(uptime)"
} | tee "$table"
if [ "$record" = 1 ]; then
  # Replace what lies between the two markers in bench/README.md.
  /usr/bin/python3 - "$table" bench/README.md <<'PY'
import sys
table = open(sys.argv[1]).read().rstrip("\n")
path = sys.argv[2]
text = open(path).read()
begin, end = "<!-- last-run -->", "<!-- /last-run -->"
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(path, "w").write(head + begin + "\n" + table + "\n" + end + tail)
PY
  echo "Recorded in bench/README.md" >&2
fi
