#!/usr/bin/env bash
# Builds everything (preset plain) and runs `qhost demo`, passing on any arguments. The demo runs
# in the current directory, so its output lands where the command was started.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
(
    cd "$root"
    cmake --preset plain
    cmake --build --preset plain -j "$(nproc)"
)
exec "$root/build/qhost" demo "$@"
