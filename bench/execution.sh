#!/usr/bin/env bash
# Statement execution speed and memory against psql (see execution_bench.py). Uses the server named by
# SONDREL_PG_* when set, else a throwaway one; needs the driver built (SONDREL_DRIVER, default
# build/sondrel-driver) and /usr/bin/time for the peak memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
driver=${SONDREL_DRIVER:-$root/build/sondrel-driver}
if [ ! -x "$driver" ]; then
  echo "no driver at $driver: build the target sondrel-driver first" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is needed for the peak memory (apt-get install time)" >&2
  exit 1
fi
if [ -z "${SONDREL_PG_HOST:-}" ]; then
  pgdir=$(mktemp -d /tmp/sondrel-bench.XXXXXX)
  trap '"$root/scripts/pg.sh" stop "$pgdir"' EXIT
  eval "$("$root/scripts/pg.sh" start "$pgdir")"
fi
python3 "$root/bench/execution_bench.py" "$driver"
