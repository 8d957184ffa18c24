#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those that are missing.
set -euo pipefail

packages=(build-essential cmake ninja-build libgtest-dev libbenchmark-dev nlohmann-json3-dev
          python3-dev pybind11-dev python3-numpy python3-pytest
          libpng-dev libtiff-dev libopenexr-dev libfreetype-dev fonts-dejavu-core pkg-config
          clang-14 libclang-rt-14-dev slurm-wlm munge openimageio-tools man-db)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg -s "$package" 2>/dev/null | grep -q '^Status: install ok installed'; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "deps.sh: missing packages: ${missing[*]}; run as root to install them" >&2
        exit 1
    fi
    sudo=(sudo)
fi

echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
