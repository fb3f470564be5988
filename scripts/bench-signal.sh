#!/usr/bin/env bash
# Makes the speech the benchmarks run on, the way the demo is made: spoken
# phrases with breaths, thumps, rumble, sibilance and a room-noise floor, mono
# 48 kHz, a little over a minute long.
# Usage: scripts/bench-signal.sh DEMO_MIX OUT.wav
set -euo pipefail
mix="$1"
out="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

phrases=(
    "Hello, and welcome back to the show. Today we talk about sound."
    "Breathing is natural, but it should never steal the scene."
    "We keep the voice and lose the noise, one knob at a time."
    "Please pass the paper plates and the big blue bowl to Peter."
    "She sells sea shells by the sea shore, six at a time."
    "The first guest tonight is a baker who plays the bass guitar."
    "Speak slowly, sit still, and stay close to the microphone."
    "A quiet room helps, but a patient editor helps even more."
    "Put the pot back on the stove before the potatoes burn."
    "Sunday sessions start at six, so set your alarm a little sooner."
    "Every pause is a chance for the listener to catch up."
    "Bob bought a bright brass bell for the back porch."
    "This is the part of the story where the signal gets interesting."
    "Some say silence is golden; sometimes it is simply empty."
    "Thanks for listening, and see you all at the same time next week."
    "Pick up the pieces, press play, and start the second take."
)
voices=(en-gb en-us en-gb-x-rp en-us)
speeds=(150 165 140 158)
clips=()
for i in "${!phrases[@]}"; do
    clip="$work/phrase-$(printf '%02d' "$i").wav"
    espeak-ng -v "${voices[i % 4]}" -s "${speeds[i % 4]}" -w "$clip" "${phrases[i]}"
    clips+=("$clip")
done
"$mix" --room -62 "$out" "${clips[@]}"
