"""What a recording costs the machine on the desktop most users have: the built program and
`ffmpeg -f pulse` capturing to MP3 itself, side by side on one headless PipeWire desktop with
the same "Talvik Input" (talvik-input's device: a microphone at 440 Hz and the computer's sound at
1000 Hz), one after the other and in turns. Printed per round: Talvik's own process, its ffmpeg
and the audio server's three daemons while it records, the same for the one-liner, and the
ratios: Talvik's own process against the one-liner's, and the whole path with the daemons; the
medians of the rounds last, with each one's wake-ups a second.

    python3 bench/recording_cost_pipewire.py SECONDS ROUNDS TALVIK

SOURCE_DIR names the project (for scripts/talvik-input.sh)."""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "blackbox"))
import harness  # noqa: E402
from audio_server_restart import wake_ups  # noqa: E402
from pipewire_test import PipeWireSession  # noqa: E402
from recording_cost import Cost, forget_recordings, run_seconds  # noqa: E402
from recording_session import children_named  # noqa: E402


def measure(groups, seconds):
    """CPU in % of a core and wake-ups a second of each group of processes over `seconds`."""
    before = [(sum(map(run_seconds, g)), sum(map(wake_ups, g))) for g in groups]
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    after = [(sum(map(run_seconds, g)), sum(map(wake_ups, g))) for g in groups]
    return [(100 * (a[0] - b[0]) / elapsed, (a[1] - b[1]) / elapsed)
            for a, b in zip(after, before)]


def talvik_cost(session, daemons, binary, seconds):
    forget_recordings(session)
    program, window = session.start_recording(binary)
    try:
        session.wait_for_recorded(3)
        encoders = children_named(program.pid, "ffmpeg")
        return measure([[program.pid], encoders, daemons], seconds)
    finally:
        program.terminate()
        program.wait(30)


def ffmpeg_cost(session, daemons, seconds):
    output = os.path.join(session.home, "ffmpeg.mp3")
    ffmpeg = session.start(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f",
                            "pulse", "-i", "talvik_input", "-y", "-f", "mp3", output],
                           env=session.env)
    try:
        harness.wait_for(lambda: os.path.exists(output) and os.path.getsize(output) > 16000,
                         "ffmpeg's first second", session.test)
        return measure([[ffmpeg.pid], daemons], seconds)
    finally:
        ffmpeg.terminate()
        ffmpeg.wait(30)


def main():
    seconds, rounds, binary = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    session = harness.Session(Cost())
    rows = []
    try:
        pipewire = PipeWireSession(session)
        tones = tempfile.mkdtemp(prefix="talvik-tones-")
        pipewire.fake_speaker(tones)
        pipewire.fake_microphone(tones, "fake_mic", 440)
        pipewire.run_script()
        daemons = [process.pid for process in pipewire.processes]
        for _ in range(rounds):
            rows.append((talvik_cost(session, daemons, binary, seconds),
                         ffmpeg_cost(session, daemons, seconds)))
    finally:
        session.close()
    print("Recording talvik-input's device on a headless PipeWire desktop for %.0f s, %d rounds "
          "in turns:" % (seconds, rounds))
    own_ratios, path_ratios = [], []
    for number, ((own, encoder, daemons_t), (bare, daemons_f)) in enumerate(rows, 1):
        own_ratios.append(own[0] / bare[0])
        path_ratios.append((own[0] + encoder[0] + daemons_t[0]) / (bare[0] + daemons_f[0]))
        print("  round %d: Talvik %.2f %% (%.0f wake-ups/s) + its ffmpeg %.2f %% + daemons %.2f %%;"
              " ffmpeg -f pulse %.2f %% (%.0f wake-ups/s) + daemons %.2f %%; own %.2f, path %.2f "
              "of the one-liner's" % (number, own[0], own[1], encoder[0], daemons_t[0], bare[0],
                                      bare[1], daemons_f[0], own_ratios[-1], path_ratios[-1]))
    print("medians: Talvik's own process %.2f of the one-liner's, the whole path %.2f" % (
        statistics.median(own_ratios), statistics.median(path_ratios)))


if __name__ == "__main__":
    main()
