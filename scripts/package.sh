#!/usr/bin/env bash
# Builds the Debian package orvanta-helper_<version>_<arch>.deb and checks it
# with lintian, failing on any error or warning.
#
#   scripts/package.sh [OUTDIR]      (default: build-package)
#
# The package is built from a clean copy of this tree in OUTDIR (the files git
# knows, with their changes, and new files that are not ignored), without the
# tests. Installs what it needs (debhelper, lintian and the Build-Depends of
# debian/control) when missing. Progress goes to standard error; standard
# output gets only the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-build-package}
mkdir -p "$out"
out=$(cd "$out" && pwd)

scripts/deps.sh build-essential debhelper dpkg-dev lintian
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  echo "Installing the Build-Depends of debian/control" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get build-dep -y -qq "$root" >&2
fi

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
deb="orvanta-helper_${version}_${arch}.deb"

# The clean copy, always at the same place so that a compiler cache can match
# its paths from one run to the next.
stage="$out/orvanta-helper-$version"
rm -rf "$stage" "$out"/orvanta-helper_"$version"_*
mkdir -p "$stage"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -c --null -T - | tar -x -C "$stage"
else
  tar -c --exclude='./build*' --exclude=./.git . | tar -x -C "$stage"
fi

echo "Building $deb (log: $out/build.log)" >&2
if ! (cd "$stage" &&
      DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1; then
  tail -n 60 "$out/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed (whole log: $out/build.log)" >&2
  exit 1
fi

echo "lintian $deb" >&2
lintian --fail-on error,warning "$out/orvanta-helper_${version}_${arch}.changes" >&2
echo "$out/$deb"
