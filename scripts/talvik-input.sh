#!/usr/bin/env bash
# Creates the capture device "Talvik Input" in the running PipeWire session of this user: two
# channels at 48000 Hz carrying the default microphone mixed with what the computer plays (the
# monitor of the default output), so that Talvik records both sides of a meeting.
#
#   talvik-input            create it (again: an existing one is replaced, never doubled)
#   talvik-input --remove   take it all away
#
# Talvik reaches it through ALSA: a PCM named "Talvik Input" in the user's ALSA configuration
# ($XDG_CONFIG_HOME/alsa/asoundrc), between marker lines that --remove deletes again. The
# modules vanish with the PipeWire session (a new login); without them that PCM would quietly
# record the default microphone alone, so an autostart entry ($XDG_CONFIG_HOME/autostart) makes
# the device again at every login until --remove. While the device exists, the microphone stays
# open.
set -euo pipefail

mix=talvik_mix
source_name=talvik_input
config=${XDG_CONFIG_HOME:-$HOME/.config}
asoundrc=$config/alsa/asoundrc
autostart=$config/autostart/talvik-input.desktop
begin="# talvik-input: begin (written by talvik-input; removed by talvik-input --remove)"
end="# talvik-input: end"

fail() { echo "talvik-input: $*" >&2; exit 1; }

command -v pactl >/dev/null ||
  fail "pactl is missing: this needs a running PipeWire (or PulseAudio) session (Debian: pipewire-pulse, pulseaudio-utils)."
pactl info >/dev/null 2>&1 ||
  fail "no PipeWire session answers (pactl info failed): run this inside your desktop session."

# Unloads every module this script loaded: all of them name the mix or the device.
remove_modules() {
  pactl list short modules | awk -v mix="$mix" -v src="$source_name" \
    'index($0, "sink_name=" mix) || index($0, "sink=" mix) || index($0, "source_name=" src) {print $1}' |
    sort -rn | while read -r module; do pactl unload-module "$module" || true; done
}

remove_alsa_entry() {
  [ -f "$asoundrc" ] || return 0
  local kept
  kept=$(awk -v b="$begin" -v e="$end" '$0 == b {skip = 1; next} $0 == e {skip = 0; next} !skip' \
    "$asoundrc")
  if [ -z "${kept//[[:space:]]/}" ]; then rm -f "$asoundrc"; else printf '%s\n' "$kept" >"$asoundrc"; fi
}

if [ "${1:-}" = "--remove" ]; then
  rm -f "$autostart"
  remove_modules
  remove_alsa_entry
  echo "talvik-input: \"Talvik Input\" removed."
  exit 0
fi
[ $# -eq 0 ] || fail "usage: talvik-input [--remove]"

remove_modules  # a second run replaces the device instead of adding another
remove_alsa_entry

# The defaults before the device exists, so that it never records itself.
speaker=$(pactl get-default-sink 2>/dev/null || true)
microphone=$(pactl get-default-source 2>/dev/null || true)
case "$microphone" in
  "" | *.monitor | "$source_name" | "$mix"*) microphone="" ;;
esac
case "$speaker" in
  "" | "$mix"*) speaker="" ;;
esac
[ -n "$microphone" ] || [ -n "$speaker" ] || fail "neither a microphone nor an output device was found."

pactl load-module module-null-sink sink_name="$mix" rate=48000 channels=2 \
  "sink_properties='device.description=\"Talvik Mix\"'" >/dev/null
if [ -n "$microphone" ]; then
  pactl load-module module-loopback source="$microphone" sink="$mix" latency_msec=20 \
    source_dont_move=true sink_dont_move=true >/dev/null
fi
if [ -n "$speaker" ]; then
  pactl load-module module-loopback source="$speaker.monitor" sink="$mix" latency_msec=20 \
    source_dont_move=true sink_dont_move=true >/dev/null
fi
pactl load-module module-remap-source master="$mix.monitor" source_name="$source_name" \
  rate=48000 channels=2 "source_properties='device.description=\"Talvik Input\"'" >/dev/null

# Without "channels 2 rate 48000" PortAudio would list it with 64 channels at 44100 Hz.
mkdir -p "$(dirname "$asoundrc")"
cat >>"$asoundrc" <<ALSA
$begin
pcm."Talvik Input" {
    type pipewire
    capture_node "$source_name"
    playback_node "-1"
    channels 2
    rate 48000
    hint { show on description "Talvik Input" }
}
$end
ALSA

mkdir -p "$(dirname "$autostart")"
cat >"$autostart" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Talvik Input
Comment=Makes the capture device "Talvik Input" for Talvik again after logging in
Exec=$(realpath "$0")
NoDisplay=true
X-GNOME-Autostart-Delay=5
DESKTOP

if [ -n "$microphone" ] && [ -n "$speaker" ]; then
  what="the microphone ($microphone) and the computer's sound ($speaker)"
elif [ -n "$microphone" ]; then
  what="the microphone ($microphone) only: no output device found"
else
  what="the computer's sound ($speaker) only: no microphone found"
fi
echo "talvik-input: \"Talvik Input\" created, carrying $what."
