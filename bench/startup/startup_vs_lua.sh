#!/usr/bin/env bash
# Start-up of the test host's program: an empty game (one empty room), built
# with vorrel-build and run as a user runs it, `vorrel -headless -game FILE`,
# next to an empty `lua5.4 -e ''`, paired run by run (vorrel, Lua, vorrel,
# ...). Each run is a whole process: wall milliseconds (spawn to exit), CPU
# milliseconds, and the peak resident megabytes of a
# second run under /usr/bin/time. Prints min and
# median of each beside Lua's, and the ratio of the medians.
#   RUNS=41 bench/startup/startup_vs_lua.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/native-release}"
runs="${RUNS:-41}"
lua="${LUA:-lua5.4}"
vorrel="$build/src/app/vorrel"
builder="$build/tools/builder/vorrel-build"
[ -x "$vorrel" ] && [ -x "$builder" ] || cmake --build "$build" -j 3 --target vorrel vorrel-build >/dev/null
command -v "$lua" >/dev/null || { echo "$lua is missing (apt-get install lua5.4)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '[game]\nname = empty\ngame_speed = 30\n\n[room r0]\n' >"$work/empty.txt"
"$builder" -o "$work/empty.win" "$work/empty.txt" >/dev/null

python3 - "$runs" "$vorrel" "$work/empty.win" "$(command -v "$lua")" <<'PY'
import os, statistics, subprocess, sys, time
runs, vorrel, game, lua = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0), (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
sides = {"vorrel": [vorrel, "-headless", "-game", game], "lua": [lua, "-e", ""]}

def once(cmd):
    t0 = time.perf_counter()
    pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=quiet)
    _, status, ru = os.wait4(pid, 0)
    wall = (time.perf_counter() - t0) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{cmd[0]} failed with status {status}")
    # The peak of a spawned child starts at its parent's (it is kept across
    # exec), so it is read from a run under the small time program.
    rss = os.path.join(os.path.dirname(game), "rss")
    pid = os.posix_spawn("/usr/bin/time", ["/usr/bin/time", "-o", rss, "-f", "%M"] + cmd, os.environ,
                         file_actions=quiet)
    os.wait4(pid, 0)
    with open(rss) as f:
        peak = int(f.read().split()[-1]) / 1024
    return wall, (ru.ru_utime + ru.ru_stime) * 1000, peak

res = {k: [] for k in sides}
for k in sides: once(sides[k])  # warm the page cache
for _ in range(runs):
    for k, cmd in sides.items():
        res[k].append(once(cmd))
print(f"empty game, {runs} paired runs (min / median):")
for i, what in enumerate(("wall ms", "cpu ms", "peak MB")):
    v = [r[i] for r in res["vorrel"]]
    l = [r[i] for r in res["lua"]]
    ratios = sorted(a / b for a, b in zip(v, l) if b > 0)
    print(f"  {what:8s} vorrel {min(v):7.2f} / {statistics.median(v):7.2f}   "
          f"lua {min(l):6.2f} / {statistics.median(l):6.2f}   "
          f"ratio median {statistics.median(ratios):.2f} ({ratios[0]:.2f}-{ratios[-1]:.2f})")
PY
