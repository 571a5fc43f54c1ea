#!/usr/bin/env bash
# The result grid with the editor's row limit (1,000 rows x 20 columns), in WebKitGTK.
#   bench/query_results.sh          the grid alone, drawn by WebKit's MiniBrowser (needs no server)
#   bench/query_results.sh window   a run in the program's own window (needs build/sondrel; uses
#                                   SONDREL_PG_* when set, else a throwaway server)
set -euo pipefail
if [ "${1:-}" = window ]; then
  source "$(dirname "$0")/common.sh"
  cd "$root/app"
  node bench/results/window.mjs
else
  cd "$(dirname "$0")/../app"
  node bench/results/run.mjs
fi
