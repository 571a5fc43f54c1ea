#!/usr/bin/env bash
# One huge cell.
#   bench/huge_cell.sh [MEGABYTES]  memory of a huge text cell in the driver (see huge_cell_bench.py), then
#                                   in a bare libpq client (huge_cell/libpq_alone.c) for the part that libpq
#                                   holds by itself; needs the driver built (SONDREL_DRIVER, default
#                                   build/sondrel-driver)
#   bench/huge_cell.sh window       a 10 MB text and a 5 MB bytea cell in the program's own window: time to
#                                   the drawn grid, whether the window answers meanwhile, and the web
#                                   process's memory (app/bench/hugeCell/window.mjs; needs build/sondrel)
# Both use the server named by SONDREL_PG_* when set, else a throwaway one.
set -euo pipefail
source "$(dirname "$0")/common.sh"
if [ "${1:-}" = window ]; then
  cd "$root/app"
  node bench/hugeCell/window.mjs
  exit
fi
python3 "$root/bench/huge_cell_bench.py" "$driver" "$@"
# The floor libpq sets by itself: a bare client running the same statement the same way.
alone=$(mktemp /tmp/sondrel-libpq-alone.XXXXXX)
trap 'rm -f "$alone"; ${pgdir:+"$root/scripts/pg.sh" stop "$pgdir"}' EXIT
cc -O2 -o "$alone" "$root/bench/huge_cell/libpq_alone.c" $(pkg-config --cflags --libs libpq)
echo "libpq alone, same statement in single-row mode:"
"$alone" $(( ${1:-200} * 1000 * 1000 ))
