#!/usr/bin/env bash
# Whole-process start-up of the driver against psql (see startup_bench.py). Uses the server named by SONDREL_PG_*
# when set, else a throwaway one; needs the driver built (SONDREL_DRIVER, default build/sondrel-driver) and
# /usr/bin/time for the peak memory.
set -euo pipefail
source "$(dirname "$0")/common.sh"
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is needed for the peak memory (apt-get install time)" >&2
  exit 1
fi
python3 "$root/bench/startup_bench.py" "$driver" "$@"
