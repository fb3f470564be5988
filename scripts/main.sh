#!/usr/bin/env bash
# Installs what is needed, builds the release configuration and installs the
# plug-in bundle into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bundle="build/release/ZEL Brennic.vst3"
if [ -d "$bundle" ]; then
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/ZEL Brennic.vst3"
    cp -r "$bundle" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/ZEL Brennic.vst3"
fi
