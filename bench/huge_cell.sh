#!/usr/bin/env bash
# Memory of one huge text cell in the driver (see huge_cell_bench.py), then in a bare libpq client
# (huge_cell/libpq_alone.c) for the part that libpq holds by itself. Uses the server named by SONDREL_PG_*
# when set, else a throwaway one; needs the driver built (SONDREL_DRIVER, default build/sondrel-driver).
set -euo pipefail
source "$(dirname "$0")/common.sh"
python3 "$root/bench/huge_cell_bench.py" "$driver" "$@"
# The floor libpq sets by itself: a bare client running the same statement the same way.
alone=$(mktemp /tmp/sondrel-libpq-alone.XXXXXX)
trap 'rm -f "$alone"; ${pgdir:+"$root/scripts/pg.sh" stop "$pgdir"}' EXIT
cc -O2 -o "$alone" "$root/bench/huge_cell/libpq_alone.c" $(pkg-config --cflags --libs libpq)
echo "libpq alone, same statement in single-row mode:"
"$alone" $(( ${1:-200} * 1000 * 1000 ))
