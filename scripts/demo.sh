#!/usr/bin/env bash
# Builds what the demo needs (preset plain: qhost and the plug-in, not the tests and benchmarks,
# which scripts/test.sh builds) and runs `qhost demo`, passing on any arguments. The demo runs in
# the current directory, so its output lands where the command was started.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
(
    cd "$root"
    cmake --preset plain
    cmake --build --preset plain -j "$(nproc)" --target qhost quiva_shaders
)
exec "$root/build/qhost" demo "$@"
