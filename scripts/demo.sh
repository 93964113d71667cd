#!/usr/bin/env bash
# The whole program on a fresh Debian 12 machine, with no audio hardware and no account:
# installs what is missing, builds the demo program, starts a simulated "Talvik Input" device
# that speaks a short German sample, starts a stand-in for the transcription service on this
# machine (HTTPS, with a CA made here) and opens Talvik against them. Closing Talvik stops it all.
#
#   scripts/demo.sh                  the service accepts demo@talvik.example / demo
#   scripts/demo.sh --answer 413     ... and answers every accepted login with 413 (or 429)
#
# Accepted uploads are kept in build/demo/uploads/upload-<n>/output.mp3.
# TALVIK_BUILD_DIR chooses another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TALVIK_BUILD_DIR:-build}

answer=()
case "${1:-}" in
  "") ;;
  --answer) answer=(--status "${2:?--answer needs a status such as 413 or 429}") ;;
  *) echo "usage: $0 [--answer STATUS]" >&2; exit 2 ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The demo opens Talvik's window and needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
  exit 1
fi

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target talvik_demo jack_tone_client stub_service
demo=$build/demo
mkdir -p "$demo/uploads"

if [ ! -f "$demo/server.pem" ]; then
  key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  (cd "$demo"
   openssl req -x509 "${key[@]}" -keyout ca.key -out ca.pem -days 365 -subj "/CN=Talvik Demo CA" 2>/dev/null
   openssl req "${key[@]}" -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
   printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
   openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
     -days 365 -extfile server.ext 2>/dev/null)
fi
if [ ! -f "$demo/sample.f32" ]; then
  espeak-ng -v de -s 150 -w "$demo/sample.wav" \
    "Guten Tag und willkommen zur Besprechung. Heute sprechen wir über den Zeitplan für das \
nächste Quartal. Bitte notieren Sie sich die offenen Punkte."
  # The device plays at the audio server's rate; the spoken sample is made for it once.
  ffmpeg -loglevel error -y -i "$demo/sample.wav" -af apad=pad_dur=1 -ar 48000 -ac 1 -f f32le \
    "$demo/sample.f32"
fi

pids=()
jack=
cleanup() {
  # The JACK server goes first and alone: one that outlives a client by a moment writes to its
  # closed socket, dies of SIGPIPE and keeps its place in JACK's registry of servers for ever.
  if [ -n "$jack" ]; then kill "$jack" 2>/dev/null || true; wait "$jack" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

wait_for() {  # FILE TEXT: waits until the process writing FILE has said TEXT
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "demo: $1 did not say '$2'" >&2
  return 1
}

# The server's name carries this script's process, so that demos and test runs side by side
# never meet.
export JACK_DEFAULT_SERVER=talvik-$$-demo JACK_NO_AUDIO_RESERVATION=1
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 >"$demo/jackd.log" 2>&1 &
jack=$!
"$build/tools/jack_tone_client" "Talvik Input" --loop "$demo/sample.f32" 2 \
  </dev/null >"$demo/device.log" 2>&1 &
pids+=($!)
wait_for "$demo/device.log" ready

# Any free port; the demo program is told which.
"$build/tools/stub_service" --cert "$demo/server.pem" --key "$demo/server.key" --port 0 \
  --store "$demo/uploads" --login "demo@talvik.example:demo" "${answer[@]}" \
  >"$demo/service.log" 2>&1 &
pids+=($!)
wait_for "$demo/service.log" listening
port=$(sed -n 's/^listening on //p' "$demo/service.log")
export TALVIK_DEMO_URL="https://localhost:$port/api/transcribe"

cat <<TEXT
Talvik demo: the device "Talvik Input" speaks a German sample, the stand-in service runs at
https://localhost:$port. Log in with e-mail demo@talvik.example and password demo.
Accepted uploads land in $demo/uploads.
TEXT
# In the background, so that a signal to this script runs the clean-up at once.
"$build/tools/talvik_demo" &
pids+=($!)
wait $!
