#!/usr/bin/env bash
# Builds the web interface into app/dist (installs its packages from the lockfile when they changed).
set -euo pipefail
cd "$(dirname "$0")/../app"
[ -f package.json ] || exit 0
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
fi
npm run --silent build
