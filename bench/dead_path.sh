#!/usr/bin/env bash
# How long a statement waits on a network path that went dead without a reset before it fails as a lost
# session, and that a long statement on a live path runs on meanwhile (see dead_path_bench.py). Needs root:
# it builds two network namespaces joined by a veth pair, starts a throwaway PostgreSQL in one and runs the
# driver (SONDREL_DRIVER, default build/sondrel-driver) in the other, then takes the server's end of the
# link down, so that nothing the driver sends is answered, not even by a kernel. Nothing outside the two
# namespaces is touched. Takes about 90 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
driver=${SONDREL_DRIVER:-$root/build/sondrel-driver}
[ -x "$driver" ] || { echo "no driver at $driver: build the target sondrel-driver first" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root for the network namespaces" >&2; exit 1; }

tag=$$
srv=sondrel-srv-$tag
cli=sondrel-cli-$tag
pgdir=$(mktemp -d /tmp/sondrel-deadpath.XXXXXX)
cleanup() {
  "$root/scripts/pg.sh" stop "$pgdir" || true
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "$srv"
ip netns add "$cli"
ip link add "v$tag" netns "$cli" type veth peer name "s$tag" netns "$srv"
ip -n "$srv" addr add 10.213.0.2/24 dev "s$tag"
ip -n "$cli" addr add 10.213.0.1/24 dev "v$tag"
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set "s$tag" up
ip -n "$cli" link set "v$tag" up

# The server listens on the link as well as on its own loopback, where the live control reaches it.
eval "$(ip netns exec "$srv" "$root/scripts/pg.sh" start "$pgdir")"
echo "listen_addresses = '127.0.0.1,10.213.0.2'" >>"$pgdir/data/postgresql.conf"
echo "host all all 10.213.0.0/24 scram-sha-256" >>"$pgdir/data/pg_hba.conf"
ip netns exec "$srv" runuser -u postgres -- "$SONDREL_PG_BIN/pg_ctl" -D "$pgdir/data" -l "$pgdir/server.log" \
  -w restart >/dev/null

python3 "$root/bench/dead_path_bench.py" "$driver" "$srv" "$cli" "s$tag" 10.213.0.2
