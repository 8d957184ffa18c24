#!/usr/bin/env bash
# Checks that every include inside the host kit runs from a wing to itself or to a wing below it.
# The order, lowest first, is the one docs/host-kit.md gives. Prints each offending include and
# fails when there is one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

wings=(core render nodes ui scene)
rank() {
    local i
    for i in "${!wings[@]}"; do [[ ${wings[$i]} == "$1" ]] && { echo "$i"; return; }; done
    echo -1
}
# The wing of a file path, or of an included name ("render/kit_render.h", "node_layer.h").
# Generated symbol headers ("description/Xcolor.h") stand below every wing: empty.
wing_of() {
    case $1 in
        description/*) echo "" ;;
        host/nodes/* | node_*) echo nodes ;;
        host/src/*) local rest=${1#host/src/}; echo "${rest%%/*}" ;;
        */*) echo "${1%%/*}" ;;
        *) echo "" ;;
    esac
}

status=0
while IFS= read -r file; do
    from=$(wing_of "$file")
    from_rank=$(rank "$from")
    if [[ $from_rank -lt 0 ]]; then
        echo "$file: not in a known wing (${wings[*]})"
        status=1
        continue
    fi
    while IFS= read -r included; do
        to=$(wing_of "$included")
        [[ -z $to ]] && continue
        to_rank=$(rank "$to")
        if [[ $to_rank -lt 0 || $to_rank -gt $from_rank ]]; then
            echo "$file: includes \"$included\" from wing '$to' above its own wing '$from'"
            status=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file" | grep -v '^api_' || true)
done < <(find host/src host/nodes -name '*.cpp' -o -name '*.h' | sort)
exit $status
