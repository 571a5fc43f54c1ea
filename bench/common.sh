# Sourced by the benchmark scripts: finds the driver and, unless SONDREL_PG_* name a server, starts a
# throwaway one that lives as long as the script.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
driver=${SONDREL_DRIVER:-$root/build/sondrel-driver}
if [ ! -x "$driver" ]; then
  echo "no driver at $driver: build the target sondrel-driver first" >&2
  exit 1
fi
if [ -z "${SONDREL_PG_HOST:-}" ]; then
  pgdir=$(mktemp -d /tmp/sondrel-bench.XXXXXX)
  trap '"$root/scripts/pg.sh" stop "$pgdir"' EXIT
  eval "$("$root/scripts/pg.sh" start "$pgdir")"
fi
