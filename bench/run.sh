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
# A raised priority (where allowed) keeps other work on a shared machine from
# landing in the middle of a measurement; the helper and the floor both run
# under it. Without the right to raise it, nice says so and runs as usual.
nice -n -15 build/bench/orvanta_bench --helper build/orvanta-helper --tool build/bench/noop_tool "${args[@]}" | tee "$table"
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
