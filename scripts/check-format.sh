#!/usr/bin/env bash
# Checks that every tracked C++ file (*.cpp, *.h) is laid out as .clang-format
# says. Lists each file that differs and exits 1; exits 0 when none does.
#
#   scripts/check-format.sh          # check
#   scripts/check-format.sh --fix    # rewrite the files that differ in place
#
# Files are checked in parallel, one clang-format per file. CLANG_FORMAT
# names another binary (default: clang-format, Debian's clang-format 14).
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
mode=check
case "${1:-}" in
  "") ;;
  --fix) mode=fix ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "check-format: $CLANG_FORMAT not found (scripts/setup.sh installs it)" >&2
  exit 2
fi

# Every tracked C++ source and header; none of them is generated (generated
# code lands in build/ only).
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: not a git work tree; the tracked files are what is checked" >&2
  exit 2
fi
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if ((${#files[@]} == 0)); then
  echo "check-format: no C++ files found" >&2
  exit 2
fi

if [[ $mode == fix ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$CLANG_FORMAT" -i
  exit 0
fi

# One line per file: "differs <file>", or "failed <file>: <complaint>" when
# clang-format could not check it at all.
check_one='out=$("$0" --dry-run --Werror "$1" 2>&1) && exit 0
case $out in
  *"[-Wclang-format-violations]"*) echo "differs $1" ;;
  *) echo "failed $1: $(printf "%s" "$out" | head -n 1)" ;;
esac'
results=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 1 sh -c "$check_one" "$CLANG_FORMAT" | sort)

failed=$(sed -n 's/^failed //p' <<<"$results")
differing=$(sed -n 's/^differs //p' <<<"$results")
if [[ -n $failed ]]; then
  echo "check-format: clang-format could not check:" >&2
  sed 's/^/  /' <<<"$failed" >&2
fi
if [[ -n $differing ]]; then
  echo "check-format: $(wc -l <<<"$differing") of ${#files[@]} C++ files differ from .clang-format:" >&2
  sed 's/^/  /' <<<"$differing" >&2
  echo "check-format: scripts/check-format.sh --fix (or clang-format -i <file>) rewrites them" >&2
fi
[[ -z $failed && -z $differing ]] || exit 1
echo "check-format: all ${#files[@]} C++ files match .clang-format"
