#!/usr/bin/env bash
# Process start → first paint of the program's window (its window probe, which starts the window the
# way the program does and reads the page's first-contentful-paint), side by side with a bare WebKitGTK
# window showing a nearly empty page, timed the same way. Alternates the two, ROUNDS times each (default
# 10), under one Xvfb, and prints the median and the fastest. Needs the back end built (make backend).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-10}
probe=$root/build/cmake/sondrel_window_probe
[ -x "$probe" ] || { echo "no window probe at $probe: run make backend first" >&2; exit 1; }
work=$(mktemp -d /tmp/sondrel-paint.XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/bare" "$root/bench/first_paint/bare_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

export NO_AT_BRIDGE=1
xvfb-run -a -s '-screen 0 1600x1000x24 -noreset' bash -c '
  for i in $(seq "$1"); do
    # Fresh data folders each round, as a first start after installation.
    for kind in bare program; do
      rm -rf "$2/home" && mkdir -p "$2/home"
      if [ "$kind" = bare ]; then
        out=$(HOME=$2/home XDG_DATA_HOME=$2/home/data XDG_CACHE_HOME=$2/home/cache "$2/bare")
      else
        out=$(HOME=$2/home XDG_DATA_HOME=$2/home/data XDG_CACHE_HOME=$2/home/cache "$3" bridge)
      fi
      echo "$kind $out"
    done
  done' _ "$rounds" "$work" "$probe" > "$work/results"

python3 - "$work/results" <<'PY'
import json, statistics, sys
runs = {"bare": [], "program": []}
for line in open(sys.argv[1]):
    kind, _, text = line.partition(" ")
    report = json.loads(text)
    paint = report.get("firstPaintMs", report.get("firstPaintSinceStartMs"))
    if paint is not None and paint >= 0:
        runs[kind].append(paint)
    else:
        print(f"{kind}: no paint reported: {text.strip()}", file=sys.stderr)
print(f"process start -> first contentful paint, {len(runs['bare'])} + {len(runs['program'])} runs")
for kind, label in (("bare", "bare WebKitGTK window, nearly empty page"), ("program", "sondrel window (window probe)")):
    values = runs[kind]
    if values:
        print(f"  {label:42} median {statistics.median(values):7.1f} ms   fastest {min(values):7.1f} ms")
    else:
        print(f"  {label:42} no paint reported")
if runs["bare"] and runs["program"]:
    median_ratio = statistics.median(runs["program"]) / statistics.median(runs["bare"])
    fastest_ratio = min(runs["program"]) / min(runs["bare"])
    print(f"  {'ratio, window / bare':42} median {median_ratio:6.2f}x    fastest {fastest_ratio:6.2f}x")
PY
