#!/usr/bin/env python3
"""Reference model of the curve caches: prints the C++ tables that
curves_test.cpp compares the engine's caches with (tolerance 1e-5)."""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def bezier(points, n):
    # points: (x, y, inx, iny, outx, outy)
    out = []
    step = f32(1.0 / f32(2 * n))
    for i in range(len(points) - 1):
        a, b = points[i], points[i + 1]
        p0 = (a[0], a[1])
        p1 = (a[0] + a[4], a[1] + a[5])
        p3 = (b[0], b[1])
        p2 = (b[0] + b[2], b[1] + b[3])
        for j in range(2 * n):
            t = f32(j * step)
            u = 1 - t
            out.append(tuple(3 * p1[k] * u * u * t + u ** 3 * p0[k] + 3 * p2[k] * u * t * t + t ** 3 * p3[k]
                             for k in range(2)))
    out.append((points[-1][0], points[-1][1]))
    return out


def catmull_rom(points, n):
    lo = min(p[1] for p in points)
    hi = max(max(p[1] for p in points), 1.1754944e-38)
    rng = hi - lo if hi - lo > 1 else 1.0
    q = [(p[0], (p[1] - lo) / rng) for p in points]
    q = [q[0]] + q + [q[-1]]

    def knot(a, b):
        d2 = (b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2
        return math.sqrt(d2 if d2 else 0.0001) ** 0.5

    def lerp(wa, a, wb, b, s):
        return ((wa * a[0] + wb * b[0]) / s, (wa * a[1] + wb * b[1]) / s)

    out = []
    for i in range(len(points) - 1):
        q0, q1, q2, q3 = q[i:i + 4]
        t0 = 0
        t1 = t0 + knot(q0, q1)
        t2 = t1 + knot(q1, q2)
        t3 = t2 + knot(q2, q3)
        prev = q1[0]
        for j in range(n):
            t = t1 + j * (t2 - t1) / n
            a1 = lerp(t1 - t, q0, t - t0, q1, t1 - t0)
            a2 = lerp(t2 - t, q1, t - t1, q2, t2 - t1)
            a3 = lerp(t3 - t, q2, t - t2, q3, t3 - t2)
            b1 = lerp(t2 - t, a1, t - t0, a2, t2 - t0)
            b2 = lerp(t3 - t, a2, t - t1, a3, t3 - t1)
            c = lerp(t2 - t, b1, t - t1, b2, t2 - t1)
            x = min(max(c[0], prev), q2[0])
            prev = x
            out.append((x, c[1] * rng + lo))
    out.append((points[-1][0], points[-1][1]))
    return out


def num(v):
    t = f"{v:.7g}"
    return t if ("." in t or "e" in t) else t + ".0"


def show(name, rows):
    print(f"const CurveSample {name}[] = {{")
    for x, y in rows:
        print(f"    {{{num(x)}f, {num(y)}f}},")
    print("};")


show("kBezierModel", bezier([(0, 0, 0, 0, 0.2, 0.5), (1, 1, -0.3, 0, 0, 0)], 2))
show("kCatmullModel", catmull_rom([(0, 100, 0, 0, 0, 0), (0.4, 300, 0, 0, 0, 0), (1, 150, 0, 0, 0, 0)], 3))
