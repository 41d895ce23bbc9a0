#!/usr/bin/env bash
# Installs the Debian packages that are not installed yet: those named as
# arguments, and those of each list given with -f. Uses sudo when not root.
# Quick when everything is already there.
#
#   scripts/deps.sh [-f LIST]... [PACKAGE]...
#   scripts/deps.sh --print [--release CODENAME] [-f LIST]... [PACKAGE]...
#
# A list has one package a line; '#' starts a comment. A package whose name
# differs between Debian releases is written once per release, followed by the
# release codenames it applies to:
#   libboost1.81-dev  bookworm
#   libboost1.83-dev  trixie
# A line without codenames applies to every release. The release is this
# machine's (VERSION_CODENAME in /etc/os-release) unless --release names
# another; --print writes the chosen names, one a line, and installs nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release=""
print=0
wanted=()
lists=()
while [ $# -gt 0 ]; do
  case "$1" in
    -f) lists+=("$2"); shift 2 ;;
    --print) print=1; shift ;;
    --release) release=$2; shift 2 ;;
    *) wanted+=("$1"); shift ;;
  esac
done
if [ -z "$release" ]; then
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
fi
for list in ${lists[@]+"${lists[@]}"}; do
  [ -e "$list" ] || list=$here/$list
  while read -r pkg releases; do
    [ -n "$pkg" ] || continue
    if [ -z "$releases" ] || [[ " $releases " == *" $release "* ]]; then
      wanted+=("$pkg")
    fi
  done < <(sed -e 's/#.*//' "$list")
done
if [ $print -eq 1 ]; then
  [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}"
  exit 0
fi
missing=()
for pkg in ${wanted[@]+"${wanted[@]}"}; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
