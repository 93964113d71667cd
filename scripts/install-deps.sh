#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Talvik needs.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qtbase5-dev portaudio19-dev libasound2-dev libjack-jackd2-dev
  libcurl4-openssl-dev libssl-dev ffmpeg
  libgtest-dev libgmock-dev libcpp-httplib-dev jackd2 openssl
  xvfb xdotool python3 python3-xlib espeak-ng curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
# jackd2 asks about realtime priority; the answer does not matter for a dummy server.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
