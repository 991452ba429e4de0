#!/usr/bin/env bash
# Applies the project's C++ style (.clang-format) or checks it.
#   bash scripts/format.sh                  # formats every source under src/ tests/ tools/ bench/
#   bash scripts/format.sh PATH...          # formats those files or folders
#   bash scripts/format.sh --check [PATH...]  # lists the files that differ; exit status 1 when any does
#   bash scripts/format.sh --changed [BASE] [PATH...]  # formats only the lines changed since BASE
#                                           # (default: main), in PATHs or src/ tests/ tools/ bench/
#   bash scripts/format.sh --check --changed [BASE]     # reports them instead: exit status 1 when
#                                           # any differs, 2 when the check cannot run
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
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) paths+=("$1") ;;
  esac
  shift
done

command -v clang-format >/dev/null || { echo "format: clang-format is not installed (apt-get install clang-format)" >&2; exit 2; }

if [ -n "$changed" ]; then
  # Only the lines that differ from BASE (the working tree included), in the
  # C and C++ files of the styled folders.
  [ ${#paths[@]} -gt 0 ] || paths=(src tests tools bench)
  git rev-parse --verify -q "$changed^{commit}" >/dev/null || { echo "format: no commit '$changed' to compare with" >&2; exit 2; }
  if [ "$check" = 1 ]; then
    rc=0
    out="$(git clang-format --diff --extensions c,cc,cpp,h,hpp "$changed" -- "${paths[@]}" 2>&1)" || rc=$?
    case "$out" in
      *"no modified files to format"*|*"clang-format did not modify any files"*|"")
        echo "format: the lines changed since $changed follow the style"; exit 0 ;;
    esac
    echo "$out"
    case "$out" in
      *"diff --git"*) ;;
      *) echo "format: git clang-format failed (status $rc)"; exit 2 ;;
    esac
    echo "format: lines changed since $changed differ from the style (bash scripts/format.sh --changed $changed fixes them)"
    exit 1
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
