#!/usr/bin/env bash
# Formats the project's C++ sources with the repository's .clang-format.
#   scripts/format.sh          rewrite files in place
#   scripts/format.sh --check  change nothing; list the files that need formatting, fail if any
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if ! command -v clang-format >/dev/null; then
    echo "format.sh: clang-format is not installed (apt-get install clang-format)" >&2
    exit 1
fi

mapfile -t files < <(find host source tools tests bench python -type f \( -name '*.cpp' -o -name '*.h' \) \
                         2>/dev/null | sort)
[[ ${#files[@]} -eq 0 ]] && exit 0

if [[ ${1:-} == --check ]]; then
    unformatted=()
    for file in "${files[@]}"; do
        if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
            unformatted+=("$file")
        fi
    done
    if [[ ${#unformatted[@]} -gt 0 ]]; then
        printf 'needs formatting: %s\n' "${unformatted[@]}" >&2
        exit 1
    fi
else
    clang-format -i "${files[@]}"
fi
