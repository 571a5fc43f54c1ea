#!/usr/bin/env bash
# A query tab's code editor in the real program window (see app/bench/editor/window.mjs): New Query
# to the editor drawn with its text, for the first tab and a later one. Uses the server named by
# SONDREL_PG_* when set, else a throwaway one; needs the program built (make backend).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$root/app"
node bench/editor/window.mjs
