#!/usr/bin/env bash
# Runs every test against a throwaway PostgreSQL that lives exactly as long as this script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
pgdir=$(mktemp -d /tmp/sondrel-pg.XXXXXX)
trap 'scripts/pg.sh stop "$pgdir"' EXIT
trap 'exit 130' INT TERM
eval "$(scripts/pg.sh start "$pgdir")"
export SONDREL_DRIVER=$root/build/sondrel-driver

echo "== format"
mapfile -t sources < <(git ls-files -co --exclude-standard 'backend/*.cpp' 'backend/*.hpp')
clang-format --dry-run -Werror "${sources[@]}"

echo "== back end"
ctest --test-dir build/cmake --output-on-failure -j"$(nproc)" --timeout 300

if [ -f app/package.json ]; then
  echo "== front end"
  (cd app && npm run --silent check)
  echo "== end to end"
  (cd app && npm run --silent e2e)
fi
