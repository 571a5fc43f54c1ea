#!/usr/bin/env bash
# How long the driver and the window take to end while a statement runs, and that the statement is gone from the
# server (see shutdown_bench.py). Uses the server named by SONDREL_PG_* when set, else a throwaway one; needs the
# driver built (SONDREL_DRIVER, default build/sondrel-driver) and, for the window, the host tests' probe
# (SONDREL_PROBE, default build/cmake/sondrel_window_probe) and Xvfb.
set -euo pipefail
source "$(dirname "$0")/common.sh"
probe=${SONDREL_PROBE:-$root/build/cmake/sondrel_window_probe}
python3 "$root/bench/shutdown_bench.py" "$driver" "$probe" "$@"
