#!/usr/bin/env bash
# Builds and tests the helper on Debian 13 (trixie) in a chroot, from a host
# running Debian 12 (or 13). Needs root.
#
#   scripts/trixie.sh [test]       make or reuse the root, build inside
#                                  (Release, tests on) and run the trixie suite
#   scripts/trixie.sh root         make or reuse the root only; prints its path
#   scripts/trixie.sh run CMD...   run CMD as root inside the root
#
# Inside, this tree is at /src (read-only), the builds and the package are
# under /build, /tmp and /run are fresh, and /proc, /sys and /dev are the
# host's. The build of `test` is /build/release: after it,
#   scripts/trixie.sh run bash -c 'cd /src/tests &&
#     ORVANTA_HELPER_BIN=/build/release/orvanta-helper python3 -m unittest -v test_portal_gnome'
# runs one test module there.
#
# The root is made with mmdebstrap (minbase, no recommends) from the packages
# that scripts/build-deps.txt and scripts/test-deps.txt name for trixie, and
# kept at $ORVANTA_TRIXIE_CACHE/trixie-root (default /var/cache/orvanta), with
# the hash of what it was made from beside it: a later run whose list hashes
# the same reuses it; one whose list changed makes a new root and swaps it in.
# The builds (/build) and their compiler cache are kept beside it too.
#
# Every mount is made in a private mount namespace of this script's own, so
# the host never sees it and it ends with the script; a trap still unmounts
# the lot (umount -R -l) before anything under a root is removed, because a
# recursive delete through a bound /dev would delete the host's devices.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
cache=${ORVANTA_TRIXIE_CACHE:-/var/cache/orvanta}
root=$cache/trixie-root
mirror=${ORVANTA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${ORVANTA_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}
mode=${1:-test}
[ $# -gt 0 ] && shift

if [ "$(id -u)" -ne 0 ]; then
  echo "trixie.sh: needs root (mmdebstrap, chroot and mounts)" >&2
  exit 1
fi

# Test modules that do not apply to Debian 13, with the reason; run by the
# Debian 12 suite.
declare -A excluded=(
  [test_kde_desktop]="its desktop is Plasma 5.27's (kwin run from a copy, no dialog for an unsandboxed client); Plasma 6.3 needs KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 and asks with a dialog"
  [test_portal_kde]="stands on the Plasma 5.27 test desktop (see test_kde_desktop)"
)

# What the root holds beyond the project's lists: the package build, the
# compiler cache.
extras=(build-essential dpkg-dev fakeroot ccache)

packages() {
  { scripts/deps.sh --print --release trixie -f scripts/build-deps.txt -f scripts/test-deps.txt
    printf '%s\n' "${extras[@]}"; } | sort -u
}

sources=(
  "deb $mirror trixie main"
  "deb $mirror trixie-updates main"
  "deb $security trixie-security main"
)

recipe() {
  echo "mmdebstrap minbase no-recommends 1"
  printf '%s\n' "${sources[@]}"
  packages
}

mounted_under() {  # prints each mount point at or under $1
  findmnt -rn -o TARGET | awk -v p="$1" '$0 == p || index($0, p "/") == 1'
}

unmount_all() {  # $1: a root; unmounts everything under it, deepest first
  local m
  for m in $(mounted_under "$1" | sort -r); do
    umount -R -l "$m" 2>/dev/null || true
  done
}

remove_root() {  # $1: a root to delete; refuses while anything is mounted there
  unmount_all "$1"
  if [ -n "$(mounted_under "$1")" ]; then
    echo "trixie.sh: still mounted under $1, not removing it:" >&2
    mounted_under "$1" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

finish_root() {  # what mmdebstrap leaves out, made again on every run
  [ -s "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    >"$root/etc/hosts"
}

root_current() {
  [ -x "$root/usr/bin/apt-get" ] && [ "$(cat "$root.key" 2>/dev/null)" = "$(recipe | sha256sum | cut -d' ' -f1)" ]
}

make_root() {
  mkdir -p "$cache"
  if root_current; then
    finish_root
    return 0
  fi
  local key
  key=$(recipe | sha256sum | cut -d' ' -f1)
  scripts/deps.sh mmdebstrap
  fresh=$root.new
  trap 'unmount_all "$fresh"' EXIT
  remove_root "$fresh"
  echo "trixie.sh: making the Debian 13 root at $root (several minutes)" >&2
  local list start=$SECONDS
  list=$(packages | paste -sd, -)
  mmdebstrap --variant=minbase --aptopt='APT::Install-Recommends "false"' \
    --include="$list" trixie "$fresh" "${sources[@]}" >&2
  unmount_all "$fresh"
  echo "trixie.sh: root made in $((SECONDS - start)) s" >&2
  if [ -e "$root" ]; then
    remove_root "$root"
  fi
  mv "$fresh" "$root"
  echo "$key" >"$root.key"
  trap - EXIT
  finish_root
}

# Runs "$@" in the root, inside a private mount namespace.
in_root() {
  unshare --mount --propagation private -- "$src/scripts/trixie.sh" __inside "$@"
}

end_leftovers() {  # ends what the command left running in this namespace's root
  local ns sig p pids
  ns=$(readlink /proc/self/ns/mnt)
  for sig in TERM KILL; do
    pids=()
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$ns" ] &&
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && pids+=("${p#/proc/}")
    done
    [ ${#pids[@]} -eq 0 ] && return 0
    echo "trixie.sh: ending what was left running inside (SIG$sig): ${pids[*]}" >&2
    kill -"$sig" "${pids[@]}" 2>/dev/null || true
    sleep 1
  done
}

inside() {  # in the private mount namespace: mount, run, unmount
  trap 'unmount_all "$root"' EXIT
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  mkdir -p "$root/run/lock" && chmod 1777 "$root/run/lock"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mkdir -p "$root/src" "$root/build" "$cache/trixie-build"
  mount --bind "$src" "$root/src"
  mount -o remount,bind,ro "$root/src"
  mount --bind "$cache/trixie-build" "$root/build"
  local status=0
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CCACHE_DIR=/build/ccache CCACHE_NOHASHDIR=1 \
    "$@" || status=$?
  end_leftovers
  unmount_all "$root"
  trap - EXIT
  return $status
}

suite() {  # inside the root: build, unit and process tests, the package
  local jobs start=$SECONDS
  jobs=$(nproc)
  echo "== Debian 13: $(. /etc/os-release && echo "$PRETTY_NAME"), $(g++ --version | head -n1)"
  cmake -S /src -B /build/release -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build /build/release -j"$jobs"
  local skip=() name
  for name in "${!excluded[@]}"; do
    echo "== not run on Debian 13: $name: ${excluded[$name]}"
    skip+=("^$name\$")
  done
  local status=0
  (cd /build/release &&
   ctest --output-on-failure -j"$jobs" ${skip[@]+-E "$(IFS='|'; echo "${skip[*]}")"}) || status=1

  local deb
  deb=$(CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache scripts/package.sh /build/package)
  ORVANTA_PACKAGE_DEB="$deb" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 tests/test_package.py -v || status=1
  echo "== Debian 13 suite: $((SECONDS - start)) s, $([ $status -eq 0 ] && echo passed || echo FAILED)"
  return $status
}

# The root is made under an exclusive lock and used under a shared one.
ready_root() {
  mkdir -p "$cache"
  exec 9>"$cache/trixie.lock"
  flock -s 9
  if ! root_current; then
    flock -x 9
    make_root
    flock -s 9
  fi
  finish_root
}

case "$mode" in
  __inside) inside "$@" ;;
  __suite) suite ;;
  root) ready_root; echo "$root" ;;
  run) ready_root; in_root "$@" ;;
  test) ready_root; in_root /bin/bash /src/scripts/trixie.sh __suite ;;
  *) echo "usage: scripts/trixie.sh [test | root | run CMD...]" >&2; exit 2 ;;
esac
