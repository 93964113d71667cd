#!/usr/bin/env bash
# Installs what is missing, builds an optimised Talvik and runs the benchmarks. Each prints
# ratios against a baseline measured in the same run on the same machine.
#   scripts/bench.sh            the full sizes (an hour of stereo audio: several minutes)
#   scripts/bench.sh --quick    a few minutes of audio instead
# BASELINE_TALVIK=/path/to/an/earlier/talvik records beside the built program in the black-box
# measurement, which then prints the ratios of the two.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release --target recording_bench live_encoder_bench memory_bench level_bench export_bench \
  upload_bench stub_service talvik jack_tone_client callback_timing microphone_client \
  notification_stand_in
build-release/bench/recording_bench "$@"
build-release/bench/live_encoder_bench "$@"
build-release/bench/memory_bench "$@"
build-release/bench/level_bench "$@"
build-release/bench/export_bench "$@"
build-release/bench/upload_bench build-release/tools/stub_service
# The program itself under Xvfb, recording a stereo JACK device: its CPU, its ffmpeg's, the stop;
# on a desktop with a notification server and a tray beside the same program without them, and
# beside an earlier build when one is named.
minutes=10
[ "${1:-}" = --quick ] && minutes=2
export TONE_CLIENT=build-release/tools/jack_tone_client
/usr/bin/python3 bench/recording_session.py "$minutes" build-release/talvik+desktop \
  build-release/talvik
if [ -n "${BASELINE_TALVIK:-}" ]; then
  /usr/bin/python3 bench/recording_session.py "$minutes" build-release/talvik "$BASELINE_TALVIK"
  # The same on one JACK server, in turns with the earlier build and ffmpeg's own JACK capture.
  /usr/bin/python3 bench/recording_cost.py 45 2 build-release/talvik "$BASELINE_TALVIK"
fi
# The same on the desktop most users have: a headless PipeWire desktop with talvik-input's device,
# in turns with `ffmpeg -f pulse` capturing to MP3 itself, the audio server's daemons counted.
SOURCE_DIR=$PWD /usr/bin/python3 bench/recording_cost_pipewire.py 45 3 build-release/talvik
# The audio callback's time on JACK's real-time thread under load, beside ffmpeg's JACK capture.
/usr/bin/python3 bench/callback_timing.py $((minutes * 30)) build-release/talvik \
  build-release/bench/libcallback_timing.so
# The start to the window, the idle program and the click to the first audio in the file.
/usr/bin/python3 bench/startup_idle.py 20 build-release/talvik ${BASELINE_TALVIK:+"$BASELINE_TALVIK"}
# A PipeWire restart in the middle of a recording: the program's CPU and wake-ups while it waits
# for the device against while it records, and the way back against a recorder started then.
/usr/bin/python3 bench/audio_server_restart.py 20 build-release/talvik
# "Meetings erkennen" on against off, idle on PipeWire, and a meeting program to the offer.
/usr/bin/python3 bench/meeting_watch.py 20 build-release/talvik build-release/tools/microphone_client \
  build-release/tools/notification_stand_in
