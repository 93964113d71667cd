#!/usr/bin/env bash
# Installs what is missing, builds an optimised Talvik and runs the benchmarks. Each prints
# ratios against a baseline measured in the same run on the same machine.
#   scripts/bench.sh            the full sizes (an hour of stereo audio: several minutes)
#   scripts/bench.sh --quick    a few minutes of audio instead
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release --target recording_bench live_encoder_bench memory_bench level_bench export_bench \
  upload_bench stub_service
build-release/bench/recording_bench "$@"
build-release/bench/live_encoder_bench "$@"
build-release/bench/memory_bench "$@"
build-release/bench/level_bench "$@"
build-release/bench/export_bench "$@"
build-release/bench/upload_bench build-release/tools/stub_service
