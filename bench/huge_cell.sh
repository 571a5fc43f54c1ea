#!/usr/bin/env bash
# Memory of one huge text cell in the driver (see huge_cell_bench.py). Uses the server named by SONDREL_PG_*
# when set, else a throwaway one; needs the driver built (SONDREL_DRIVER, default build/sondrel-driver).
set -euo pipefail
source "$(dirname "$0")/common.sh"
python3 "$root/bench/huge_cell_bench.py" "$driver" "$@"
