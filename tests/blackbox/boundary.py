"""What the cut between two parts of a meeting does to its sound. Every cut of an MP3 smears a few
milliseconds around it (the encoder's frames begin and end in silence), more where the sound is
loud at the cut than where it crosses zero; so the yardstick is the same tones, at the phase the
meeting had at that moment, cut at the same frame and encoded as Talvik encodes."""

import array
import math
import subprocess
import tempfile

RATE = 48000
NEAR = 2400  # the stretch on each side of a cut that the smear may reach: 50 ms
AWAY = 1200  # beyond this the parts must follow the tones as closely as inside them
WINDOW = 100


def decode(path):
    """The two channels of an MP3 file as ffmpeg decodes it (from a file: read from a pipe, its
    end is not trimmed)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "2", "-ar", str(RATE), "-f",
                          "s16le", "-"], capture_output=True, check=True, timeout=60).stdout
    samples = array.array("h", raw)
    return [samples[0::2], samples[1::2]]


def encoded_and_decoded(channels):
    """Two channels as Talvik's encoder gets them (a WAV of unknown length on ffmpeg's input),
    encoded with the same options, and decoded again."""
    frames = len(channels[0])
    interleaved = array.array("h", [0]) * (2 * frames)
    interleaved[0::2], interleaved[1::2] = channels[0], channels[1]
    header = (b"RIFF" + (0xFFFFFFFF).to_bytes(4, "little") + b"WAVEfmt " +
              (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (2).to_bytes(2, "little") +
              RATE.to_bytes(4, "little") + (RATE * 4).to_bytes(4, "little") +
              (4).to_bytes(2, "little") + (16).to_bytes(2, "little") + b"data" +
              (0xFFFFFFFF).to_bytes(4, "little"))
    # Into a file, as Talvik's: only there can ffmpeg write the encoder's delay into the head,
    # which the decoder needs to give back the frames without the encoder's lead.
    with tempfile.NamedTemporaryFile(suffix=".mp3") as mp3:
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "wav", "-i", "pipe:0", "-f", "mp3",
                        mp3.name], input=header + interleaved.tobytes(), check=True, timeout=60)
        return decode(mp3.name)


def solve(matrix, vector):
    """The solution of a small linear system (Gauss with pivoting)."""
    n = len(vector)
    rows = [list(matrix[i]) + [vector[i]] for i in range(n)]
    for column in range(n):
        pivot = max(range(column, n), key=lambda r: abs(rows[r][column]))
        rows[column], rows[pivot] = rows[pivot], rows[column]
        for r in range(n):
            if r != column:
                factor = rows[r][column] / rows[column][column]
                rows[r] = [a - factor * b for a, b in zip(rows[r], rows[column])]
    return [rows[i][n] / rows[i][i] for i in range(n)]


class Tones:
    """Sines of known frequencies fitted, by least squares, to a signal's samples at `indices`:
    amplitude and phase of each, as the signal has them there."""

    def __init__(self, signal, frequencies, indices):
        self.steps = [2 * math.pi * f / RATE for f in frequencies]
        basis = lambda i: [g(w * i) for w in self.steps for g in (math.sin, math.cos)]
        size = 2 * len(frequencies)
        products = [[0.0] * size for _ in range(size)]
        right = [0.0] * size
        for i in indices:
            b = basis(i)
            for r in range(size):
                right[r] += b[r] * signal[i]
                for c in range(size):
                    products[r][c] += b[r] * b[c]
        self.weights = solve(products, right)
        self.basis = basis

    def __call__(self, i):
        return sum(w * b for w, b in zip(self.weights, self.basis(i)))

    def undone(self, made, fed):
        """These tones with what the codec did to each of them undone: `fed` went in, `made`
        came out (the encoder changes a tone's level and phase a little)."""
        undone = Tones.__new__(Tones)
        undone.steps, undone.basis, undone.weights = self.steps, self.basis, []
        for k in range(0, len(self.weights), 2):
            response = complex(*made.weights[k:k + 2]) / complex(*fed.weights[k:k + 2])
            weight = complex(*self.weights[k:k + 2]) / response
            undone.weights += [weight.real, weight.imag]
        return undone


def worst_deviation(signal, tones, start, end):
    """The largest rms deviation from the tones over stretches of WINDOW samples in start..end."""
    worst = 0.0
    for first in range(max(start, 0), min(end, len(signal)) - WINDOW + 1, 10):
        squares = sum((signal[i] - tones(i)) ** 2 for i in range(first, first + WINDOW))
        worst = max(worst, math.sqrt(squares / WINDOW))
    return worst


def largest_step(signal, start, end):
    return max(abs(signal[i + 1] - signal[i]) for i in range(start, end - 1))


def clean_cut(tones, here, end):
    """Both channels of the tones from 0 to `end`, cut at `here`: each side encoded alone as a
    part of its own, and decoded again."""
    decoded = [array.array("h"), array.array("h")]
    for a, b in ((0, here), (here, end)):
        made = encoded_and_decoded([array.array("h", [max(-32768, min(32767, round(t(i))))
                                                      for i in range(a, b)]) for t in tones])
        for c in (0, 1):
            decoded[c] += made[c]
    return decoded


def at_each_cut(parts, frequencies):
    """For each cut between consecutive parts (each a pair of decoded channels), per channel: how
    far the meeting's sound strays from the tones away from the cut (a frame lost or doubled at
    the cut shows there), near the cut, and near the same cut made in the same tones at the same
    phase and encoded alone; and the largest sample step, to scale them."""
    figures = []
    start = 0
    for before, after in zip(parts, parts[1:]):
        here = len(before[0])
        start += here
        signals = [before[c] + after[c] for c in (0, 1)]
        end = len(signals[0])
        away = [(here - 4 * AWAY, here - AWAY), (here + AWAY, here + 4 * AWAY)]
        fit = lambda signal: Tones(signal, frequencies, [i for a, b in away for i in range(a, b)])
        tones = [fit(s) for s in signals]
        # The tones as they went into the encoder: what the codec did to a tone at the phase
        # measured is undone, and the same cut is then made in them.
        first = [fit(s) for s in clean_cut(tones, here, end)]
        fed = [t.undone(made, t) for t, made in zip(tones, first)]
        clean = clean_cut(fed, here, end)
        clean_tones = [fit(s) for s in clean]
        for c in (0, 1):
            figures.append({
                "cut": start, "channel": c,
                "away": max(worst_deviation(signals[c], tones[c], a, b) for a, b in away),
                "near": worst_deviation(signals[c], tones[c], here - NEAR, here + NEAR),
                "clean": worst_deviation(clean[c], clean_tones[c], here - NEAR, here + NEAR),
                "step": largest_step(signals[c], *away[0]),
            })
    return figures


def assert_cuts_as_clean_as_a_cut(test, parts, frequencies):
    """The parts follow on from each other as the meeting's tones do: nothing lost or doubled at
    a cut, and near it no more smear than the same cut made in the same tones."""
    for figure in at_each_cut(parts, frequencies):
        print("[ figure ] cut at %(cut)d, channel %(channel)d: off the tones %(away).1f away from "
              "the cut, %(near).1f near it, %(clean).1f near a clean cut; largest step %(step)d"
              % figure)
        # A frame lost or doubled at the cut leaves the tones a sample apart on its two sides.
        test.assertLess(figure["away"], 0.05 * figure["step"], "the parts do not follow on")
        test.assertLess(figure["near"], 1.2 * figure["clean"] + 0.02 * figure["step"],
                        "the cut is not clean")
