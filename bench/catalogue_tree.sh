#!/usr/bin/env bash
# The catalogue tree with one schema of 10,000 tables (TABLES=n for another size) in the real program
# window: click to first rows, scrolling through all of them, and the End key (see
# app/bench/catalogueTree.mjs). Uses the server named by SONDREL_PG_* when set, else a throwaway
# one; needs build/sondrel (make backend).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$root/app"
node bench/catalogueTree.mjs
