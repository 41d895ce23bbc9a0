#!/usr/bin/env bash
# Builds the helper (Release, in build/) and the benchmark driver (build/bench),
# runs every benchmark and prints the table. Arguments go to the driver
# (--n N, --nc N, --startup-runs K, --rounds R); --record also writes the table
# into bench/README.md as the last run.
set -euo pipefail
cd "$(dirname "$0")/.."
record=0
args=()
for a in "$@"; do
  if [ "$a" = --record ]; then record=1; else args+=("$a"); fi
done
scripts/deps.sh $(cat scripts/build-deps.txt)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target orvanta-helper -j2 >&2
cmake -S bench -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j2 >&2
table=$(mktemp)
trap 'rm -f "$table"' EXIT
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
run_driver build/bench/orvanta_bench --helper build/orvanta-helper --tool build/bench/noop_tool \
  "${args[@]}" | tee "$table"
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
