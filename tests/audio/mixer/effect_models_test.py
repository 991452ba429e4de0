#!/usr/bin/env python3
"""Bus effects on impulses, sines and noise against models written here from
their formulas (single precision where the effect works in single
precision), and the five filters' responses against SoX's.

    effect_models_test.py RUNNER [SOX]

RUNNER applies an effect to a raw float file (bench/audio/effect_run.cpp).
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

RUN = sys.argv[1]
SOX = sys.argv[2] if len(sys.argv) > 2 and os.path.exists(sys.argv[2]) else None
RATE = 48000
F = np.float32
A = 0.9741597840043463  # the smoother's pole
failures = []


def run(kind, x, params=None, rate=RATE):
    """The effect of type `kind` applied by the runner to x (frames x channels)."""
    frames, channels = x.shape
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
        np.ascontiguousarray(x, dtype="<f4").tofile(src)
        args = [RUN, str(kind), str(rate), str(channels), src, dst]
        args += ["%d=%r" % (k, v) for k, v in (params or {}).items()]
        subprocess.run(args, check=True, stderr=subprocess.DEVNULL)
        return np.fromfile(dst, dtype="<f4").reshape(frames, channels)


def check(name, ours, model, rtol=1e-6, atol=2e-7):
    model = np.asarray(model, dtype=np.float32)
    bad = ~np.isclose(ours, model, rtol=rtol, atol=atol)
    if bad.any():
        i = np.argwhere(bad)[0]
        failures.append("%s: %d samples differ, first at %s: %r != %r"
                        % (name, int(bad.sum()), tuple(i), float(ours[tuple(i)]), float(model[tuple(i)])))
    else:
        print("ok   %s" % name)


def signals(frames, channels=2):
    t = np.arange(frames) / RATE
    impulse = np.zeros((frames, channels), dtype=F)
    impulse[0, :] = 1.0
    sine = np.stack([0.5 * np.sin(2 * np.pi * (440 + 220 * c) * t) for c in range(channels)], axis=1).astype(F)
    noise = np.random.default_rng(7).uniform(-0.5, 0.5, (frames, channels)).astype(F)
    return {"impulse": impulse, "sine": sine, "noise": noise}


def smoothed(value, frames):
    """The per-frame values of a smoother that starts at its target."""
    out, cur = np.empty(frames), value
    for f in range(frames):
        cur = cur * A + value * (1.0 - A)
        out[f] = cur
    return out


def round_away(v):
    return math.copysign(math.floor(abs(v) + 0.5), v)


# ---- models -------------------------------------------------------------------------------

def gain_model(x, g):
    return (x.astype(np.float64) * smoothed(g, len(x))[:, None]).astype(F)


def biquad_coefficients(kind, freq, q, gain, rate=RATE):
    freq = max(min(freq, 0.45 * rate), 10.0)
    w = freq * 6.2831854820251465 / rate
    c, s = math.cos(w), math.sin(w)
    al = s / (2 * q)
    if kind in (3, 4):
        a0 = 1 + al
        b0 = ((1 + c) if kind == 3 else (1 - c)) * 0.5 / a0
        b1 = ((-1 - c) if kind == 3 else (1 - c)) / a0
        return b0, b1, b0, -2 * c / a0, (1 - al) / a0
    a = math.sqrt(gain)
    if kind == 7:
        a0 = 1 + al / a
        return (1 + al * a) / a0, -2 * c / a0, (1 - al * a) / a0, -2 * c / a0, (1 - al / a) / a0
    beta = 2 * math.sqrt(a) * al
    if kind == 8:
        a0 = (a + 1) - (a - 1) * c + beta
        return (a * ((a + 1) + (a - 1) * c + beta) / a0, -2 * a * ((a - 1) + (a + 1) * c) / a0,
                a * ((a + 1) + (a - 1) * c - beta) / a0, 2 * ((a - 1) - (a + 1) * c) / a0,
                ((a + 1) - (a - 1) * c - beta) / a0)
    a0 = (a + 1) + (a - 1) * c + beta
    return (a * ((a + 1) - (a - 1) * c + beta) / a0, 2 * a * ((a - 1) - (a + 1) * c) / a0,
            a * ((a + 1) - (a - 1) * c - beta) / a0, -2 * ((a - 1) + (a + 1) * c) / a0,
            ((a + 1) + (a - 1) * c - beta) / a0)


def biquad_model(x, kind, freq, q, gain=1.0):
    b0, b1, b2, a1, a2 = biquad_coefficients(kind, freq, q, gain)
    out = np.empty_like(x)
    for j in range(x.shape[1]):
        x1 = x2 = y1 = y2 = 0.0
        col = x[:, j].astype(np.float64)
        for f, v in enumerate(col):
            y = v * b0 + x1 * b1 + x2 * b2 - y1 * a1 - y2 * a2
            x2, x1 = x1, v
            y2, y1 = y1, float(F(y))
            out[f, j] = y1
    return out


def delay_model(x, time, feedback, mix, rate=RATE):
    frames, channels = x.shape
    t, fb, m = float(F(time)), float(F(feedback)), float(F(mix))
    length = 5 * rate + 1
    line = np.zeros((length, channels))
    w = [0] * channels
    d = rate * t
    k = int(d)
    frac = d - k
    out = np.empty_like(x)
    for f in range(frames):
        for j in range(channels):
            v = float(x[f, j])
            ia, ib = (w[j] - k) % length, (w[j] - k - 1) % length
            a, b = line[ia, j], line[ib, j]
            w[j] = (w[j] + 1) % length
            y = float(F(float(F(b - a)) * frac + a))
            line[w[j], j] = float(F(y * fb + v))
            out[f, j] = F(float(F(v * (1.0 - m))) + y * m)
    return out


def bitcrusher_model(x, gain, factor, resolution, mix):
    frames, channels = x.shape
    g = smoothed(gain, frames)
    m = float(F(mix))
    c = 2.0 ** (int(resolution) - 1)
    held = [0.0] * channels
    counter = 0
    out = np.empty_like(x)
    for f in range(frames):
        for j in range(channels):
            v = float(x[f, j])
            if counter == 0:
                held[j] = max(min(v * g[f], 1.0), -1.0)
            e = held[j]
            step = c - 1 if e > 0 else c
            held[j] = round_away(e * step) / step
            out[f, j] = F(m * held[j] + float(F((1 - m) * v)))
        counter = (counter + 1) % int(factor)
    return out


def compressor_model(x, ingain=1.0, threshold=0.125, ratio=4.0, attack=0.05, release=0.25, outgain=1.0):
    frames, channels = x.shape
    gi, go = smoothed(ingain, frames), smoothed(outgain, frames)
    ca, cr = math.exp(-1 / (RATE * attack)), math.exp(-1 / (RATE * release))
    env = 0.0
    out = np.empty_like(x)
    for f in range(frames):
        s = [float(x[f, j]) * gi[f] for j in range(channels)]
        peak = max(abs(v) for v in s)
        over = (20 * math.log10(peak) if peak > 0 else -math.inf) - 20 * math.log10(threshold)
        level = over if over > 0 else 0.0
        env = level + (env - level) * (ca if level > env else cr)
        red = 10 ** ((env / ratio - env) / 20)
        for j in range(channels):
            out[f, j] = F(s[j] * red * go[f])
    return out


SHAPES = [lambda v: 1 - v, lambda v: v,
          lambda v: (math.sin(6.283185307179586 * v - 1.5707963267948966) + 1) * 0.5,
          lambda v: 0.0 if v < 0.5 else 1.0, lambda v: 2 * v if v < 0.5 else 2 - 2 * v]


def tremolo_model(x, rate, intensity, offset, shape):
    frames, channels = x.shape
    table = [SHAPES[shape](i * 0.001953125) for i in range(512)]
    inc = rate / RATE
    phase = [0.0] * channels
    for j in range(1, channels, 2):
        phase[j] = offset % 1.0
    it = smoothed(intensity, frames)
    out = np.empty_like(x)
    for f in range(frames):
        for j in range(channels):
            t = phase[j] * 512
            i = int(t)
            fr = t - i
            lo, hi = table[i % 512], table[(i + 1) % 512]
            p = phase[j] + inc
            while p >= 1:
                p -= 1
            phase[j] = p
            lfo = lo + (hi - lo) * fr
            v = float(x[f, j])
            out[f, j] = F(float(F((1 - it[f]) * v)) + v * lfo * it[f])
    return out


COMBS = [[1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617], [1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640]]
ALLPASSES = [[556, 441, 341, 225], [579, 464, 364, 248]]
TINY = F(1.1754944e-38)


def flush(v):
    return F(0) if abs(v) < TINY else v


def reverb_model(x, size, damp, mix, rate=RATE):
    frames, channels = x.shape
    room = F(min(max(size, 0), 1) * 0.2800000011920929 + 0.699999988079071)
    fb = F(min(max(room, 0), 1))
    d1 = F(F(min(max(damp, 0), 1) * 0.4000000059604645))
    d2 = F(1) - d1
    m = F(mix)
    scale = F(0.015)
    half = F(0.5)
    out = np.empty_like(x)
    for j in range(channels):
        sizes = [max(int(round_away(n * rate / 44100.0)), 1) for n in COMBS[j & 1]]
        asizes = [max(int(round_away(n * rate / 44100.0)), 1) for n in ALLPASSES[j & 1]]
        combs = [np.zeros(n, dtype=F) for n in sizes]
        stores = [F(0)] * 8
        aps = [np.zeros(n, dtype=F) for n in asizes]
        ci = [0] * 8
        ai = [0] * 4
        for f in range(frames):
            v0 = x[f, j]
            inp = v0 * scale
            total = F(0)
            for i in range(8):
                o = flush(combs[i][ci[i]])
                stores[i] = flush(o * d2 + stores[i] * d1)
                combs[i][ci[i]] = stores[i] * fb + inp
                ci[i] = (ci[i] + 1) % sizes[i]
                total = total + o
            v = total
            for i in range(4):
                b = flush(aps[i][ai[i]])
                o = b - v
                aps[i][ai[i]] = b * half + v
                ai[i] = (ai[i] + 1) % asizes[i]
                v = o
            out[f, j] = (F(1) - m) * v0 + v * m
    return out


# ---- the cases ----------------------------------------------------------------------------

def main():
    sig = signals(6000)
    long_sig = signals(20000)
    for name, x in sig.items():
        check("gain 0.7 " + name, run(2, x, {1: 0.7}), gain_model(x, 0.7))
        for kind, p in [(3, (1500, 1.5, 1)), (4, (500, 1.5, 1)), (7, (1500, 2.0, 0.25)), (8, (5000, 1.0, 4.0)),
                        (9, (300, 1.0, 0.1))]:
            params = {1: p[0], 2: p[1]}
            if kind >= 7:
                params[3] = p[2]
            check("biquad %d %s" % (kind, name), run(kind, x, params), biquad_model(x, kind, *p))
        check("bitcrusher " + name, run(0, x, {1: 1.5, 2: 3, 3: 6, 4: 0.7}), bitcrusher_model(x, 1.5, 3, 6, 0.7))
        check("compressor " + name, run(11, x * 1.8, {1: 1.2, 2: 0.1, 4: 0.01, 5: 0.1}),
              compressor_model(x * 1.8, ingain=1.2, threshold=0.1, attack=0.01, release=0.1), rtol=2e-6)
        for shape in range(5):
            check("tremolo shape %d %s" % (shape, name), run(6, x, {1: 7.5, 2: 0.8, 3: 0.25, 4: shape}),
                  tremolo_model(x, 7.5, 0.8, 0.25, shape))
    for name, x in long_sig.items():
        check("delay " + name, run(1, x, {1: 0.2, 2: 0.5, 3: 0.35}), delay_model(x, 0.2, 0.5, 0.35))
    for name, x in signals(3000).items():
        check("reverb " + name, run(5, x, {1: 0.8, 2: 0.3, 3: 0.4}), reverb_model(x, 0.8, 0.3, 0.4))
    # The reverb at 22050 Hz: its own tunings.
    x = signals(2000)["noise"]
    check("reverb 22050 Hz", run(5, x, {1: 0.5, 2: 0.5, 3: 1.0}, rate=22050), reverb_model(x, 0.5, 0.5, 1.0, 22050))

    # The delay's echo of an impulse lies rate x time + 1 frames behind.
    y = run(1, long_sig["impulse"], {1: 0.2, 2: 0.5, 3: 0.35})
    if int(np.argmax(np.abs(y[1:, 0]))) + 1 != 9601:
        failures.append("delay: the first echo is not at frame 9601")

    if SOX:
        sox_responses()
    else:
        print("skip SoX comparisons: sox is not installed")


def sox_responses():
    """Each filter's level on sine tones, ours against SoX's same filter, within 0.1 dB."""
    cases = [(3, {1: 1500, 2: 1.5}, ["highpass", "1500", "1.5q"]),
             (4, {1: 500, 2: 1.5}, ["lowpass", "500", "1.5q"]),
             (7, {1: 1500, 2: 1.0, 3: 0.25}, ["equalizer", "1500", "1q", "%.6f" % (20 * math.log10(0.25))]),
             (9, {1: 500, 2: 1.0, 3: 4.0}, ["bass", "%.6f" % (20 * math.log10(4.0)), "500", "1q"]),
             (8, {1: 5000, 2: 1.0, 3: 0.25}, ["treble", "%.6f" % (20 * math.log10(0.25)), "5000", "1q"])]
    t = np.arange(RATE // 2) / RATE
    for kind, params, effect in cases:
        worst = 0.0
        for hz in (60, 200, 500, 1000, 1500, 3000, 5000, 10000, 16000):
            x = (0.1 * np.sin(2 * np.pi * hz * t)).astype(F)[:, None]
            ours = run(kind, x, params)[:, 0]
            with tempfile.TemporaryDirectory() as d:
                src, dst = os.path.join(d, "in.raw"), os.path.join(d, "out.raw")
                x.astype("<f4").tofile(src)
                raw = ["-t", "raw", "-e", "floating-point", "-b", "32", "-r", str(RATE), "-c", "1"]
                subprocess.run([SOX] + raw + [src] + raw + [dst] + effect, check=True, stderr=subprocess.DEVNULL)
                theirs = np.fromfile(dst, dtype="<f4")
            tail = slice(len(t) // 2, None)
            db = 20 * math.log10(np.sqrt(np.mean(ours[tail].astype(np.float64) ** 2)) /
                                 np.sqrt(np.mean(theirs[tail].astype(np.float64) ** 2)))
            worst = max(worst, abs(db))
        if worst > 0.1:
            failures.append("SoX %s: responses differ by %.3f dB" % (effect[0], worst))
        else:
            print("ok   SoX %s: within %.4f dB" % (effect[0], worst))


main()
if failures:
    print("\n".join("FAILED " + f for f in failures))
    sys.exit(1)
print("all effect models agree")
