#!/usr/bin/env bash
# Per-event cost of the in-process Wayland input against one `wtype` run per
# key, on a headless sway with a wev window focused (it receives every event).
# Builds build/bench/wayland_input_bench when needed. As root, sway, wev and
# the benchmark run as nobody (sway refuses root).
#   bench/wayland.sh [iterations]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh -f scripts/build-deps.txt sway wev wtype
if [ ! -x build/bench/wayland_input_bench ]; then
  cmake -S bench -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/bench --target wayland_input_bench -j2 >&2
fi
tmp=$(mktemp -d)
chmod 755 "$tmp"
mkdir -m 700 "$tmp/run"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$tmp/run"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
printf 'xwayland disable\ndefault_border none\noutput * resolution 1920x1080\n' >"$tmp/sway.config"
cp build/bench/wayland_input_bench "$tmp/"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
env -i PATH=/usr/bin:/bin HOME="$tmp/run" XDG_RUNTIME_DIR="$tmp/run" WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sway -c "$tmp/sway.config" \
  >"$tmp/sway.log" 2>&1 &
pids+=($!)
# sway names its socket itself.
for _ in $(seq 500); do
  display=$(ls "$tmp/run" | grep -E '^wayland-[0-9]+$' | head -n1 || true)
  [ -n "$display" ] && break
  sleep 0.01
done
[ -n "$display" ] || { echo "sway did not start:" >&2; cat "$tmp/sway.log" >&2; exit 1; }
session=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$tmp/run" WAYLAND_DISPLAY="$display")
"${session[@]}" "${as_user[@]}" wev >/dev/null 2>&1 &
pids+=($!)
"${session[@]}" "${as_user[@]}" "$tmp/wayland_input_bench" "$@"
