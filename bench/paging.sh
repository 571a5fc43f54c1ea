#!/usr/bin/env bash
# Paging a 1,000,000-row table and scrolling wide rows in the real program window (see
# paging_bench.mjs). Uses the server named by SONDREL_PG_* when set, else a throwaway one; needs the
# program built (make backend) and Xvfb with WebKitWebDriver.
set -euo pipefail
source "$(dirname "$0")/common.sh"
node "$root/bench/paging_bench.mjs"
