#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Talvik needs.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  # building and running the program; ca-certificates lets uploads verify the real service,
  # file is what CPack's Debian generator needs to find shared-library dependencies
  build-essential cmake ninja-build pkg-config file
  qtbase5-dev libqt5x11extras5-dev libxcb1-dev qttranslations5-l10n qtkeychain-qt5-dev portaudio19-dev libasound2-dev libjack-jackd2-dev
  libpulse-dev
  libcurl4-openssl-dev libssl-dev libboost-dev ffmpeg ca-certificates
  # the tests, the tools and the demo; a Secret Service of their own for the keyring tests
  clang-format libgtest-dev libgmock-dev libcpp-httplib-dev jackd2 openssl procps
  xvfb xdotool python3 python3-xlib espeak-ng curl gnome-keyring libsecret-1-0
  # a notification server and a tray for the desktop tests, each on a private session bus
  dunst trayer
  # Debian's and the software centres' checks of the package
  lintian desktop-file-utils appstream man-db
  # GNOME on Wayland, headless, for the tests of the desktop most users have: its shell and
  # session, its settings daemon, the portals as a GNOME desktop has them, Qt's Wayland plugin
  gnome-shell gnome-session gjs gnome-settings-daemon xdg-desktop-portal xdg-desktop-portal-gnome
  xdg-desktop-portal-gtk qtwayland5 libglib2.0-bin
  # a headless PipeWire session for scripts/talvik-input.sh
  pipewire pipewire-bin wireplumber pipewire-pulse pipewire-alsa pulseaudio-utils dbus
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root (apt-get install ${missing[*]}), or install sudo, then run this again." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
# Another apt or an automatic update may hold the lock for a while: wait for it.
apt=(apt-get -o DPkg::Lock::Timeout=600 -qq)
"${sudo[@]}" "${apt[@]}" update
# jackd2 asks about realtime priority; the answer does not matter for a dummy server.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends \
  "${missing[@]}" >/dev/null
