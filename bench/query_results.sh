#!/usr/bin/env bash
# The result grid with the editor's row limit (1,000 rows x 20 columns) drawn in WebKitGTK (the
# window's engine, through WebKitWebDriver and MiniBrowser under Xvfb) and in the system's Chromium.
# Needs no server. Arguments name the engines: webkit, chromium (both when none is given).
set -euo pipefail
cd "$(dirname "$0")/../app"
node bench/results/run.mjs "$@"
