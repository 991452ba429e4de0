#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#   scripts/fuzz.sh [seconds per target, default 60]
# The game-file fuzzer starts from valid games that the builder writes (the
# seed descriptions in tests/gamedata/fuzz/seeds/ and the bundled example,
# in several format versions) and a dictionary of chunk tags.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
secs="${1:-60}"
CC=clang CXX=clang++ cmake --preset native -B build/fuzz -DVORREL_FUZZ=ON >/dev/null
targets=(interpreter_fuzz gamedata_fuzz image_png_fuzz image_jpeg_fuzz image_gif_fuzz image_compact_fuzz debug_packet_fuzz)
# The INI reader, seeded with the INI texts of its tests.
targets+=(ini_fuzz)
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}" vorrel-build

# Seed games for the loader.
seeds="build/fuzz/seeds/gamedata_fuzz"
rm -rf "$seeds"
mkdir -p "$seeds"
build="build/fuzz/tools/gamedata/vorrel-build"
for f in tests/gamedata/fuzz/seeds/*.txt examples/*/game.txt; do
  for v in 14 16 17; do
    {
      if grep -q '^\[game\]' "$f"; then
        sed "0,/^\[game\]/s//[game]\nformat_version = $v/" "$f"
      else
        printf '[game]\nformat_version = %s\n' "$v"
        cat "$f"
      fi
    } >"$seeds/desc.txt"
    name="$(basename "$(dirname "$f")")_$(basename "$f" .txt)_$v"
    # Descriptions that use newer bytecode than a version allows are skipped.
    "$build" -o "$seeds/$name.win" "$seeds/desc.txt" 2>/dev/null || true
  done
done
# The builder's debug-symbol files are no game files.
rm -f "$seeds/desc.txt" "$seeds"/*.zbdebug
echo "gamedata_fuzz: $(ls "$seeds" | wc -l) seed games"

for t in "${targets[@]}"; do
  exe="$(find build/fuzz -type f -name "$t" -perm -u+x | head -n 1)"
  echo "== $t for ${secs}s"
  corpus="build/fuzz/corpus/$t"
  mkdir -p "$corpus"
  extra=(-detect_leaks=0)
  dirs=("$corpus")
  if [ "$t" = gamedata_fuzz ]; then
    extra=(-detect_leaks=1 -dict=tests/gamedata/fuzz/gamedata.dict)
    dirs+=("$seeds")
  fi
  if [ "$t" = ini_fuzz ]; then
    extra=(-detect_leaks=1)
    dirs+=(tests/core/fuzz/ini_seeds)
  fi
  "$exe" "${dirs[@]}" "${extra[@]}" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=1 2>&1 | tail -n 12
done

# ---- file formats: JSON, CSV and zip readers --------------------------------
# Seeds in the shapes the tests use (Python's json, csv and zipfile, with the
# special texts, quoted fields and hostile entry names); leak detection on.
format_targets=(json_fuzz csv_fuzz zip_fuzz)
cmake --build build/fuzz -j "$(nproc)" --target "${format_targets[@]}"
fseeds="build/fuzz/seeds/formats"
rm -rf "$fseeds"
mkdir -p "$fseeds/json_fuzz" "$fseeds/csv_fuzz" "$fseeds/zip_fuzz"
python3 - "$fseeds" <<'PY'
import csv, io, json, sys, zipfile
d = sys.argv[1]
docs = [{"a": [1, 2.5, "@@nan$$", "@i64@20000000000001$i64$", None, True], "s": {"x": "@ref sprite(p)"}},
        [[[[]]]], "text", 3000000000, -2147483648, {"k" + str(i): i for i in range(20)}]
for i, doc in enumerate(docs):
    open(f"{d}/json_fuzz/{i}.json", "w").write(json.dumps(doc))
rows = [["a", "b,c", 'say "hi"', "line\nbreak"], ["1", "", "x\r\ny", '"']]
for i, term in enumerate(["\n", "\r\n", "\r"]):
    buf = io.StringIO()
    csv.writer(buf, lineterminator=term).writerows(rows)
    open(f"{d}/csv_fuzz/{i}.csv", "w", newline="").write(("\ufeff" if i == 1 else "") + buf.getvalue())
for i, method in enumerate([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED]):
    with zipfile.ZipFile(f"{d}/zip_fuzz/{i}.zip", "w", method) as z:
        z.writestr("dir/", b"")
        z.writestr("dir/file.txt", b"hello" * 20)
        z.writestr("../evil.txt", b"x")
        z.writestr("a\\..\\..\\b", b"y")
        z.writestr("C:/abs.txt", b"z")
PY
for t in "${format_targets[@]}"; do
  exe="$(find build/fuzz -type f -name "$t" -perm -u+x | head -n 1)"
  echo "== $t for ${secs}s"
  corpus="build/fuzz/corpus/$t"
  mkdir -p "$corpus"
  "$exe" "$corpus" "$fseeds/$t" -detect_leaks=1 -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=1 2>&1 |
    tail -n 12
done
