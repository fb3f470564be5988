#!/usr/bin/env bash
# Installs what is needed, builds the release, installs the plug-in into
# ~/.vst3 and renders a demo: a spoken clip with breaths, a plosive thump, a
# rumble and a sibilant burst mixed in, repaired by the command-line renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bundle="build/release/ZEL Brennic.vst3"
if [ -d "$bundle/Contents/x86_64-linux" ]; then
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/ZEL Brennic.vst3"
    cp -r "$bundle" "$HOME/.vst3/"
    echo "Installed the plug-in: $HOME/.vst3/ZEL Brennic.vst3"
fi

demo="$PWD/demo"
mkdir -p "$demo"
espeak-ng -s 150 -w "$demo/speech-1.wav" "Hello, and welcome back to the show. Today we talk about sound."
espeak-ng -s 150 -w "$demo/speech-2.wav" "Breathing is natural, but it should never steal the scene."
espeak-ng -s 150 -w "$demo/speech-3.wav" "We keep the voice and lose the noise, one knob at a time."
build/release/tools/demo/brennic-demo-mix "$demo/input.wav" "$demo/speech-"{1,2,3}.wav
rm -f "$demo/speech-"{1,2,3}.wav
build/release/brennic render "$demo/input.wav" "$demo/output.wav" --amount +100 \
    --plot "$demo/plot.png" --force
echo "Demo input:  $demo/input.wav"
echo "Demo output: $demo/output.wav"
echo "Demo plot:   $demo/plot.png"
