#!/usr/bin/env bash
# Installs what the build and the tests need, checks the sources' layout and
# names (scripts/check-style.sh), then builds and runs every test
# (unit and process-level) twice: in the Release build (build/) and once more
# under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/). Then
# builds the Debian package without the tests and without GoogleTest
# (build-package/), checks it with lintian, and installs, starts and purges it
# (tests/test_package.py, as root). Last, runs every fuzz target briefly
# (build-fuzz/, clang and libFuzzer), so that an input that once crashed a
# parser fails here. Then, on a Debian 12 machine, does it again on Debian 13
# in a chroot (scripts/trixie.sh: build, unit and process tests, package;
# ORVANTA_TRIXIE=0 leaves it out). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh -f scripts/build-deps.txt -f scripts/test-deps.txt
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build -j"$jobs"
# Layout and names as .clang-format and .clang-tidy say.
scripts/check-style.sh build
(cd build && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest --output-on-failure -j"$jobs")

deb=$(scripts/package.sh build-package)
ORVANTA_PACKAGE_DEB="$deb" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 tests/test_package.py -v

# Seconds per fuzz target; fuzz/run.sh -t SECONDS runs them longer.
fuzz/run.sh -t "${ORVANTA_FUZZ_SECONDS:-10}"

# The same tree on Debian 13, in a cached chroot (scripts/trixie.sh).
if [ "${ORVANTA_TRIXIE:-1}" != 0 ] &&
   [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO scripts/trixie.sh test
fi
