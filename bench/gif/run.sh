#!/usr/bin/env bash
# The GIF recorder's quantiser on a 640 x 480 frame against the imaging
# library's quantize (median cut and its own neural-net mode are not the
# same algorithm; both reduce the frame to 256 colours) on the same frame.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$root/build/native-release/bench/gif/gif_bench"
[ -x "$bin" ] || { echo "build the native-release preset first (target gif_bench)" >&2; exit 1; }
"$bin" --benchmark_filter=BM_NeuQuantFrame --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
/usr/bin/python3 - <<'PY'
import timeit
from PIL import Image
w, h = 640, 480
im = Image.new("RGB", (w, h))
im.putdata([(x * 255 // w, y * 255 // h, (x * y) & 255) for y in range(h) for x in range(w)])
for name, method in (("median cut", Image.Quantize.MEDIANCUT), ("fast octree", Image.Quantize.FASTOCTREE)):
    t = min(timeit.repeat(lambda: im.quantize(256, method=method), number=3, repeat=3)) / 3
    print(f"imaging library quantize ({name}): {t * 1e3:.1f} ms")
PY
