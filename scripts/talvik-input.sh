#!/usr/bin/env bash
# Makes the capture device "Talvik Input" part of this user's PipeWire configuration: two
# channels at 48000 Hz carrying the default microphone mixed with what the computer plays (the
# monitor of the default output), so that Talvik records both sides of a meeting.
#
#   talvik-input            install it, and make it in the running session now
#   talvik-input --remove   take it all away
#
# What it writes:
# - $XDG_CONFIG_HOME/pipewire/pipewire.conf.d/talvik-input.conf, from which PipeWire itself makes
#   the device at every start: after a restart, an update or a new login, with nothing to run.
# - A PCM "Talvik Input" in $XDG_CONFIG_HOME/alsa/asoundrc, between marker lines, through which
#   Talvik reaches the device.
# The running session gets the same device at once, through pipewire-pulse's modules, which go
# with that session; the configuration takes over at the next start. Either way there is only
# ever one device of each name: whatever an earlier run made (also an older version's modules
# and autostart entry) is taken away first. While the device exists, the microphone stays open.
set -euo pipefail

config=${XDG_CONFIG_HOME:-$HOME/.config}
dropin=$config/pipewire/pipewire.conf.d/talvik-input.conf
asoundrc=$config/alsa/asoundrc
old_autostart=$config/autostart/talvik-input.desktop
begin="# talvik-input: begin (written by talvik-input; removed by talvik-input --remove)"
end="# talvik-input: end"

fail() { echo "talvik-input: $*" >&2; exit 1; }

usage="usage: talvik-input [--remove]"
case "${1:-}" in
  "" | --remove) [ $# -le 1 ] || fail "$usage" ;;
  *) fail "$usage" ;;
esac

for tool in pactl pw-cli; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: this needs a PipeWire session (Debian: pipewire-bin, pipewire-pulse, pulseaudio-utils)."
done
pactl info 2>/dev/null | grep "PipeWire" >/dev/null ||
  fail "no PipeWire session answers (pactl info): run this inside your desktop session."

# Every node of the device (all are named talvik_...), whoever made it: PipeWire from the
# configuration, or pipewire-pulse's modules. Its loopbacks go with any of their nodes.
remove_live_device() {
  pactl list short modules | awk '/talvik_(mix|input)/ {print $1}' | sort -rn |
    while read -r module; do pactl unload-module "$module" 2>/dev/null || true; done
  local node
  for node in $(device_nodes); do pw-cli destroy "$node" >/dev/null 2>&1 || true; done
  # They go a moment later: a new device must not meet the old one's names.
  for _ in $(seq 50); do
    [ -z "$(device_nodes)" ] && return 0
    sleep 0.1
  done
  fail "the earlier \"Talvik Input\" could not be removed from the running session."
}

device_nodes() {
  pw-cli ls Node | awk '$1 == "id" {id = $2; sub(",", "", id)} /node.name = "talvik_/ {print id}'
}

remove_alsa_entry() {
  [ -f "$asoundrc" ] || return 0
  local kept
  kept=$(awk -v b="$begin" -v e="$end" '$0 == b {skip = 1; next} $0 == e {skip = 0; next} !skip' \
    "$asoundrc")
  if [ -z "${kept//[[:space:]]/}" ]; then rm -f "$asoundrc"; else printf '%s\n' "$kept" >"$asoundrc"; fi
}

rm -f "$old_autostart"  # an older version's way of coming back after a login
remove_live_device
remove_alsa_entry
if [ "${1:-}" = "--remove" ]; then
  rm -f "$dropin"
  echo "talvik-input: \"Talvik Input\" removed."
  exit 0
fi

# The device, as PipeWire makes it at every start:
# - talvik_mix, a virtual sink the two sides are mixed in. "Virtual": never chosen as the
#   default output, even when there is no other. It stays when nothing plays into it (linger).
# - A loopback from the microphone into it, without a target, so that it follows the default
#   microphone; and one from the monitor of whatever is the default output.
# - A loopback from the mix's monitor to talvik_input, the source Talvik records ("Audio/Source":
#   a virtual source could not be linked to a recorder). Its priority lies above outputs' (ALSA:
#   about 1000) and below microphones' (about 2000), so a microphone plugged in later becomes the
#   default, not the device.
# - One link group for all loopbacks: the session manager never links one to another. Without
#   it, when there is no microphone, the microphone loopback would record talvik_input itself (a
#   loop) or an output's monitor (the computer's sound twice).
mkdir -p "$(dirname "$dropin")"
cat >"$dropin" <<'CONF'
# Written by talvik-input; removed by talvik-input --remove.
context.objects = [
    {   factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "talvik_mix"
            node.description = "Talvik Mix"
            media.class      = "Audio/Sink/Virtual"
            audio.position   = [ FL FR ]
            audio.rate       = 48000
            object.linger    = true
        }
    }
]
context.modules = [
    {   name = libpipewire-module-loopback
        args = {
            node.description = "Talvik: Mikrofon"
            capture.props = {
                node.name       = "talvik_from_microphone"
                audio.position  = [ FL FR ]
                node.link-group = "talvik"
            }
            playback.props = {
                node.name           = "talvik_microphone_to_mix"
                audio.position      = [ FL FR ]
                target.object       = "talvik_mix"
                node.dont-reconnect = true
                node.link-group     = "talvik"
            }
        }
    }
    {   name = libpipewire-module-loopback
        args = {
            node.description = "Talvik: Wiedergabe"
            capture.props = {
                node.name           = "talvik_from_output"
                audio.position      = [ FL FR ]
                stream.capture.sink = true
                node.link-group     = "talvik"
            }
            playback.props = {
                node.name           = "talvik_output_to_mix"
                audio.position      = [ FL FR ]
                target.object       = "talvik_mix"
                node.dont-reconnect = true
                node.link-group     = "talvik"
            }
        }
    }
    {   name = libpipewire-module-loopback
        args = {
            node.description = "Talvik Input"
            capture.props = {
                node.name           = "talvik_from_mix"
                audio.position      = [ FL FR ]
                stream.capture.sink = true
                target.object       = "talvik_mix"
                node.dont-reconnect = true
                node.link-group     = "talvik"
            }
            playback.props = {
                node.name        = "talvik_input"
                node.description = "Talvik Input"
                media.class      = "Audio/Source"
                audio.position   = [ FL FR ]
                audio.rate       = 48000
                priority.session = 1500
                node.link-group  = "talvik"
            }
        }
    }
]
CONF

# Without "channels 2 rate 48000" PortAudio would list it with 64 channels at 44100 Hz.
mkdir -p "$(dirname "$asoundrc")"
cat >>"$asoundrc" <<ALSA
$begin
pcm."Talvik Input" {
    type pipewire
    capture_node "talvik_input"
    playback_node "-1"
    channels 2
    rate 48000
    hint { show on description "Talvik Input" }
}
$end
ALSA

# The same device in the running session, through pipewire-pulse, until PipeWire next starts.
# Its loopbacks ask for 200 ms (the configuration's ask for nothing): the device feeds a recorder,
# not a listener, and a short latency would make the whole graph, and the recorder with it, wake
# hundreds of times a second.
load_live_device() {
  pactl load-module module-null-sink sink_name=talvik_mix rate=48000 channels=2 \
    channel_map=front-left,front-right \
    "sink_properties='node.description=\"Talvik Mix\" media.class=Audio/Sink/Virtual'" >/dev/null
  pactl load-module module-loopback sink=talvik_mix latency_msec=200 sink_dont_move=true \
    "source_output_properties='node.name=talvik_from_microphone node.link-group=talvik'" \
    "sink_input_properties='node.name=talvik_microphone_to_mix node.link-group=talvik'" >/dev/null
  pactl load-module module-loopback sink=talvik_mix latency_msec=200 sink_dont_move=true \
    "source_output_properties='node.name=talvik_from_output stream.capture.sink=true node.link-group=talvik'" \
    "sink_input_properties='node.name=talvik_output_to_mix node.link-group=talvik'" >/dev/null
  pactl load-module module-loopback source=talvik_mix.monitor source_dont_move=true latency_msec=200 \
    "source_output_properties='node.name=talvik_from_mix node.link-group=talvik'" \
    "sink_input_properties='node.name=talvik_input node.description=\"Talvik Input\" media.class=Audio/Source priority.session=1500 node.link-group=talvik'" \
    >/dev/null
}

# Whether both loopbacks play into the mix and the device takes from it. A loopback that the
# session manager tried to link while an earlier device's mix was still going away stays
# unlinked for good, and the device would deliver nothing.
live_device_linked() {
  pw-link --links --input | awk '
    /^[^ ]/ { port = $1 }
    port == "talvik_mix:input_FL" && /talvik_microphone_to_mix:/ { mic = 1 }
    port == "talvik_mix:input_FL" && /talvik_output_to_mix:/ { out = 1 }
    port == "talvik_from_mix:input_FL" && /talvik_mix:/ { device = 1 }
    END { exit !(mic && out && device) }'
}

linked=""
for _ in 1 2 3; do
  load_live_device
  for _ in $(seq 50); do
    if live_device_linked; then linked=yes; break; fi
    sleep 0.1
  done
  [ -n "$linked" ] && break
  remove_live_device
done
[ -n "$linked" ] || fail "the device could not be linked in the running session; it exists after PipeWire's next start."

microphone=$(pactl get-default-source 2>/dev/null || true)
case "$microphone" in
  "" | *.monitor | talvik_*) what="the computer's sound; no microphone now, the default one once there is" ;;
  *) what="the default microphone (now $microphone) and the computer's sound" ;;
esac
echo "talvik-input: \"Talvik Input\" created, carrying $what."
echo "talvik-input: PipeWire makes it again at every start ($dropin)."
