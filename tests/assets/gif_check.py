"""Reads GIFs the recorder wrote with the imaging library, and quantises raw
pixels with a transcription of the neural-net quantiser, for gif_recorder_test.

  gif_check.py info FILE         size, frame count, version, then per frame:
                                 duration (ms), disposal, transparency, loop
  gif_check.py frame FILE K      frame K's palette and raster (palette mode)
  gif_check.py rgba FILE K       frame K decoded to RGBA
  gif_check.py neuquant RAW      the quantiser's sorted colour map and the
                                 position of every pixel (RAW: words 0xAABBGGRR)
"""
import struct
import sys

from PIL import Image


def info(path):
    im = Image.open(path)
    print("size", im.size[0], im.size[1])
    print("frames", getattr(im, "n_frames", 1))
    print("version", im.info.get("version", b"").decode())
    for k in range(getattr(im, "n_frames", 1)):
        im.seek(k)
        print("frame", k, im.info.get("duration", -1), getattr(im, "disposal_method", -1),
              im.info.get("transparency", -1), im.info.get("loop", -1))


def frame(path, k):
    im = Image.open(path)
    im.seek(k)
    if im.mode != "P":
        raise SystemExit("frame %d is in mode %s" % (k, im.mode))
    palette = im.getpalette()
    print("palette", len(palette) // 3, *palette)
    print("raster", *im.getdata())


def rgba(path, k):
    im = Image.open(path)
    im.seek(k)
    print("rgba", *[c for p in im.convert("RGBA").getdata() for c in p])


# The quantiser, written from its description: 256 entries of (b, g, r),
# entries 0 (black), 1 (white) and 2 (the first sample) kept out of learning.
NET, RESERVED, FACTOR = 256, 3, 30
BETA, BETAGAMMA = 1.0 / 1024.0, 1.0
PRIMES = (499, 491, 487, 503)


class Quantiser:
    def __init__(self, pixels):
        self.pixels = pixels
        self.net = [[0.0, 0.0, 0.0] for _ in range(NET)]
        self.net[1] = [255.0, 255.0, 255.0]
        for i in range(RESERVED, NET):
            v = 255.0 * (i - RESERVED) / (NET - RESERVED)
            self.net[i] = [v, v, v]
        self.freq = [1.0 / NET] * NET
        self.bias = [0.0] * NET

    def move(self, k, a, c):
        e = self.net[k]
        for i in range(3):
            e[i] = e[i] - a * (e[i] - c[i])

    def contest(self, c):
        best_d = best_bd = 3.4028234663852886e38
        best = best_b = -1
        for i in range(RESERVED, NET):
            e = self.net[i]
            d = abs(e[0] - c[0]) + abs(e[1] - c[1]) + abs(e[2] - c[2])
            if d < best_d:
                best_d, best = d, i
            bd = d - self.bias[i]
            if bd < best_bd:
                best_bd, best_b = bd, i
            self.freq[i] = self.freq[i] - BETA * self.freq[i]
            self.bias[i] = self.bias[i] + BETAGAMMA * self.freq[i]
        self.freq[best] += BETA
        self.bias[best] -= BETAGAMMA
        return best_b

    def learn(self):
        n = len(self.pixels)
        samples = n // FACTOR
        delta = max(samples // 100, 1)
        alpha, bias_radius = 1024, 2048
        rad = bias_radius >> 6
        rad = 0 if rad <= 1 else rad
        step = PRIMES[3]
        for p in PRIMES[:3]:
            if n % p != 0:
                step = p
                break
        pos = 0
        for i in range(samples):
            p = self.pixels[pos]
            c = (float((p >> 16) & 255), float((p >> 8) & 255), float(p & 255))
            if i == 0:
                self.net[2] = list(c)
            j = next((k for k in range(RESERVED) if tuple(self.net[k]) == c), -1)
            if j < 0:
                j = self.contest(c)
            if j >= RESERVED:
                a = alpha / 1024.0
                self.move(j, a, c)
                if rad > 0:
                    lo, hi = max(j - rad, 2), min(j + rad, NET)
                    up, down, m = j + 1, j - 1, 0
                    while up < hi or down > lo:
                        am = a * (rad * rad - m * m) / (rad * rad)
                        m += 1
                        if up < hi:
                            self.move(up, am, c)
                            up += 1
                        if down > lo:
                            self.move(down, am, c)
                            down -= 1
            pos += step
            while pos >= n:
                pos -= n
            if (i + 1) % delta == 0:
                alpha -= alpha // 39
                bias_radius -= bias_radius // 30
                rad = bias_radius >> 6
                rad = 0 if rad <= 1 else rad

    def fix(self):
        self.map = [[min(255, max(0, int(v + 0.5))) for v in e] + [k] for k, e in enumerate(self.net)]

    def build_index(self):
        m, index = self.map, [0] * NET
        previous = start = 0
        for i in range(NET):
            smallest = min(range(i, NET), key=lambda j: (m[j][1], j))
            m[i], m[smallest] = m[smallest], m[i]
            g = m[i][1]
            if g != previous:
                index[previous] = (start + i) >> 1
                for v in range(previous + 1, g):
                    index[v] = i
                previous, start = g, i
        index[previous] = (start + NET - 1) >> 1
        for v in range(previous + 1, NET):
            index[v] = NET - 1
        self.index = index

    def search(self, b, g, r):
        m = self.map
        best_d, best = 1000, -1
        up = self.index[g]
        down = up - 1
        while up < NET or down >= 0:
            if up < NET:
                key = m[up][1] - g
                if key >= best_d:
                    up = NET
                else:
                    d = abs(key) + abs(m[up][0] - b)
                    if d < best_d:
                        d += abs(m[up][2] - r)
                        if d < best_d:
                            best_d, best = d, up
                    up += 1
            if down >= 0:
                key = g - m[down][1]
                if key >= best_d:
                    down = -1
                else:
                    d = abs(key) + abs(m[down][0] - b)
                    if d < best_d:
                        d += abs(m[down][2] - r)
                        if d < best_d:
                            best_d, best = d, down
                    down -= 1
        return best


def neuquant(raw):
    data = open(raw, "rb").read()
    pixels = list(struct.unpack("<%dI" % (len(data) // 4), data))
    q = Quantiser(pixels)
    q.learn()
    q.fix()
    q.build_index()
    print("palette", NET, *[c for e in q.map for c in (e[2], e[1], e[0])])
    print("raster", *[q.search((p >> 16) & 255, (p >> 8) & 255, p & 255) for p in pixels])


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "info":
        info(sys.argv[2])
    elif command == "frame":
        frame(sys.argv[2], int(sys.argv[3]))
    elif command == "rgba":
        rgba(sys.argv[2], int(sys.argv[3]))
    elif command == "neuquant":
        neuquant(sys.argv[2])
