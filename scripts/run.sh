#!/usr/bin/env bash
# Installs what the build needs, builds a Release binary in build/ and runs the
# helper with the arguments given to this script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh -f scripts/build-deps.txt
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target orvanta-helper -j"$(nproc)"
exec build/orvanta-helper "$@"
