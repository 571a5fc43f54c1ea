#!/usr/bin/env bash
# The result grid with the editor's row limit (1,000 rows x 20 columns).
#   bench/query_results.sh [webkit] [chromium]   the grid alone in WebKitGTK (MiniBrowser) and Chromium
#   bench/query_results.sh window                a run in the program's window (needs build/sondrel;
#                                                uses SONDREL_PG_* when set, else a throwaway server)
set -euo pipefail
if [ "${1:-}" = window ]; then
  source "$(dirname "$0")/common.sh"
  cd "$root/app"
  node bench/results/window.mjs
else
  cd "$(dirname "$0")/../app"
  node bench/results/run.mjs "$@"
fi
