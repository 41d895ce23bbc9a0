#!/usr/bin/env bash
# Checks the C and C++ sources against the house style, as tools read it:
# their layout against .clang-format (clang-format), and the names in src/
# against .clang-tidy's naming rule (clang-tidy's identifier-naming check).
# BUILD is a configured build folder with compile_commands.json
# (CMAKE_EXPORT_COMPILE_COMMANDS=ON) and its generated Wayland headers made.
# Exits non-zero, naming each file and name, when anything differs.
# To fix: clang-format -i FILE..., and run-clang-tidy -p BUILD -fix src/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in clang-format clang-tidy run-clang-tidy; do
  command -v "$tool" >/dev/null || { echo "check-style: $tool not found (apt install clang-format clang-tidy)" >&2; exit 1; }
done
[ -f "$build/compile_commands.json" ] || { echo "check-style: no $build/compile_commands.json" >&2; exit 1; }

mapfile -t sources < <(git ls-files 'src/*.cc' 'src/*.h' 'bench/*.cc' 'bench/*.h' 'fuzz/*.cc' 'fuzz/*.h' 'tests/*.c')
clang-format --dry-run -Werror "${sources[@]}"

# g++'s own warning options mean nothing to clang, and its warnings are not
# what this checks (the build checks those, with -Werror).
run-clang-tidy -p "$build" -quiet -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error "$PWD/src/" >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(error|warning): " "$build/clang-tidy.log" | sort -u >&2
  echo "check-style: names differ from .clang-tidy's rule (full output: $build/clang-tidy.log)" >&2
  exit 1
}
echo "check-style: layout and names as the house style says (${#sources[@]} files)"
