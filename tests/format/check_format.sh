#!/usr/bin/env bash
# The sources keep the house style of .clang-format: fails naming each file
# that clang-format would change (fix with the command it prints).
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(find tamvel kestro report common tests bench \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
                       -not -path '*/corpus/*' | sort)
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -ne 0 ]; then
  printf 'format: %s is not in the house style\n' "${bad[@]}" >&2
  echo "format: clang-format -i ${bad[*]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files in the house style"
