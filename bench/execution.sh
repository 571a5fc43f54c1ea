#!/usr/bin/env bash
# Statement execution speed and memory against psql (see execution_bench.py). Uses the server named by
# SONDREL_PG_* when set, else a throwaway one; needs the driver built (SONDREL_DRIVER, default
# build/sondrel-driver).
set -euo pipefail
source "$(dirname "$0")/common.sh"
python3 "$root/bench/execution_bench.py" "$driver" "$@"
