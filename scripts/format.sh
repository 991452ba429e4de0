#!/usr/bin/env bash
# Applies the project's C++ style (.clang-format) or checks it.
#   bash scripts/format.sh                  # formats every source under src/ tests/ tools/ bench/
#   bash scripts/format.sh PATH...          # formats those files or folders
#   bash scripts/format.sh --check [PATH...]  # lists the files that differ; exit status 1 when any does
#   bash scripts/format.sh --changed [BASE] # formats only the lines changed since BASE (default: main)
#   bash scripts/format.sh --check --changed [BASE]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

check=0
changed=""
paths=()
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --changed)
      changed="main"
      if [ $# -gt 1 ] && [ "${2#-}" = "$2" ]; then changed="$2"; shift; fi
      ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) paths+=("$1") ;;
  esac
  shift
done

command -v clang-format >/dev/null || { echo "format: clang-format is not installed (apt-get install clang-format)" >&2; exit 2; }

if [ -n "$changed" ]; then
  # Only the lines that differ from BASE, in C and C++ files.
  if [ "$check" = 1 ]; then
    out="$(git clang-format --diff --extensions c,cc,cpp,h,hpp "$changed" -- "${paths[@]}" 2>&1 || true)"
    case "$out" in
      *"no modified files to format"*|*"clang-format did not modify any files"*|"") echo "format: the changed lines follow the style"; exit 0 ;;
      *) echo "$out"; exit 1 ;;
    esac
  fi
  git clang-format --extensions c,cc,cpp,h,hpp "$changed" -- "${paths[@]}" || true
  exit 0
fi

[ ${#paths[@]} -gt 0 ] || paths=(src tests tools bench)
mapfile -t files < <(find "${paths[@]}" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' \) | sort)
[ ${#files[@]} -gt 0 ] || exit 0

if [ "$check" = 1 ]; then
  bad=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      bad=1
    fi
  done
  [ "$bad" = 0 ] && echo "format: ${#files[@]} files follow the style"
  exit "$bad"
fi
clang-format --style=file -i "${files[@]}"
