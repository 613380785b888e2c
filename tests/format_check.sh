#!/usr/bin/env bash
# Every C and C++ file of the repository is as the repo's .clang-format writes it. Other
# major versions of clang-format break lines differently; with one of those the check is
# skipped (status 77) rather than failed.
set -euo pipefail
source_dir=$1
clang_format=$2
formatted_with=14

version=$("$clang_format" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != "$formatted_with" ]; then
  echo "clang-format $version found; the tree is formatted with clang-format $formatted_with"
  exit 77
fi
cd "$source_dir"
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.hpp' '*.c' '*.h' 2>/dev/null ||
  find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' \) -print)
[ ${#files[@]} -gt 0 ] || { echo "no source files found"; exit 1; }
"$clang_format" --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted"
