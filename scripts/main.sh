#!/usr/bin/env bash
# Installs the packages the build needs, builds the release of the plug-in and
# the renderer (build/product, no tests), installs them for this user (the
# bundles into ~/.vst3 and ~/.lv2, brennic into ~/.local/bin) and renders a
# demo: a spoken clip with breaths, a plosive thump, a rumble and a sibilant
# burst mixed in, repaired by the command-line renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh main
cmake --preset product >/dev/null
cmake --build --preset product -j "$(nproc)"
# The bundles' top folders, the programs and the manual page, not every file.
cmake --install build/product | grep -v -E '[^/]\.(vst3|lv2)/'
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/product/CMakeCache.txt)
case ":$PATH:" in
*":$prefix/bin:"*) ;;
*) echo "To run brennic by name, put $prefix/bin on the PATH:" \
    "export PATH=\"$prefix/bin:\$PATH\"" ;;
esac

demo="$PWD/demo"
mkdir -p "$demo"
espeak-ng -s 150 -w "$demo/speech-1.wav" "Hello, and welcome back to the show. Today we talk about sound."
espeak-ng -s 150 -w "$demo/speech-2.wav" "Breathing is natural, but it should never steal the scene."
espeak-ng -s 150 -w "$demo/speech-3.wav" "We keep the voice and lose the noise, one knob at a time."
build/product/tools/demo/brennic-demo-mix "$demo/input.wav" "$demo/speech-"{1,2,3}.wav
rm -f "$demo/speech-"{1,2,3}.wav
build/product/brennic render "$demo/input.wav" "$demo/output.wav" --amount +100 \
    --plot "$demo/plot.png" --force
echo "Demo input:  $demo/input.wav"
echo "Demo output: $demo/output.wav"
echo "Demo plot:   $demo/plot.png"
