#!/usr/bin/env bash
# Whole-process start-up of the driver against psql (see startup_bench.py). Uses the server named by SONDREL_PG_*
# when set, else a throwaway one; needs the driver built (SONDREL_DRIVER, default build/sondrel-driver) and
# /usr/bin/time for the peak memory.
set -euo pipefail
source "$(dirname "$0")/common.sh"
python3 "$root/bench/startup_bench.py" "$driver" "$@"
