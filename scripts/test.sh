#!/usr/bin/env bash
# Runs every test against a throwaway PostgreSQL that lives exactly as long as this script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

echo "== merge markers"
# A conflict left unresolved in any tracked file fails the run before anything is built or started.
if git grep -nIE '^(<{7}|>{7})( |$)|^={7}$'; then
  echo "unresolved merge markers in the tracked files above" >&2
  exit 1
fi

pgdir=$(mktemp -d /tmp/sondrel-pg.XXXXXX)
keyringdir=$(mktemp -d /tmp/sondrel-keyring.XXXXXX)
logs=$(mktemp -d /tmp/sondrel-test-logs.XXXXXX)
trap 'scripts/pg.sh stop "$pgdir"; scripts/keyring.sh stop "$keyringdir"; rm -rf "$logs"' EXIT
trap 'exit 130' INT TERM
eval "$(scripts/pg.sh start "$pgdir")"
# A desktop keyring of the tests' own: the saved-password tests and flows use it, and nothing else does.
eval "$(scripts/keyring.sh start "$keyringdir")"
export SONDREL_DRIVER=$root/build/sondrel-driver

echo "== format"
mapfile -t sources < <(git ls-files -co --exclude-standard 'backend/*.cpp' 'backend/*.hpp')
clang-format --dry-run -Werror "${sources[@]}"

echo "== back end"
ctest --test-dir build/cmake --output-on-failure -j"$(nproc)" --timeout 300 | tee "$logs/ctest"

# The core, the driver and the back-end tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build tree of their own (no window); any report fails the run. -O1 -g1 halves the build's cost
# against -O2 -g and runs the tests as fast.
echo "== back end under ASan and UBSan"
cmake -S backend -B build/asan -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DSONDREL_WITH_HOST=OFF \
  -DSONDREL_SANITIZE=address,undefined -DSONDREL_BIN_DIR="$root/build/asan/bin" >/dev/null
cmake --build build/asan -j"$(nproc)" >"$logs/asan-build" 2>&1 || { cat "$logs/asan-build"; exit 1; }
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  SONDREL_DRIVER="$root/build/asan/bin/sondrel-driver" \
  ctest --test-dir build/asan --output-on-failure -j"$(nproc)" --timeout 300 | tee "$logs/asan"

if [ -f app/package.json ]; then
  echo "== front end"
  (cd app && npm run --silent check) | tee "$logs/unit"
  echo "== end to end"
  # A database of their own: the tree the flows walk must not list what the back-end tests left behind.
  PGPASSWORD=$SONDREL_PG_PASSWORD "$SONDREL_PG_BIN/psql" -XqAt -h "$SONDREL_PG_HOST" -p "$SONDREL_PG_PORT" \
    -U "$SONDREL_PG_USER" -d postgres -c 'CREATE DATABASE sondrel_e2e'
  (cd app && SONDREL_PG_DATABASE=sondrel_e2e npm run --silent e2e) | tee "$logs/e2e"
fi

# One closing count over the three runners (each has already failed the script on any failure).
count() { sed 's/\x1b\[[0-9;]*m//g' "$logs/$1" 2>/dev/null | grep -oP "$2" | tail -n 1 || true; }
backend=$(count ctest 'tests failed out of \K[0-9]+')
unit=$(count unit '^\s*Tests\s+\K[0-9]+(?= passed)')
e2e=$(count e2e '^\K[0-9]+(?= passed, 0 failed$)')
echo "total: $(( ${backend:-0} + ${unit:-0} + ${e2e:-0} )) passed, 0 failed"
