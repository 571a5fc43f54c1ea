#!/usr/bin/env bash
# A throwaway PostgreSQL for tests: `pg.sh start DIR` prints the variables to export; `pg.sh stop DIR`.
# Runs as the postgres user in DIR, listens on 127.0.0.1 at a free port, scram-sha-256, TLS on
# (`pg.sh start DIR nossl` starts one without TLS).
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?directory}
ssl=on
[ "${3:-}" = nossl ] && ssl=off
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)

free_port() {
  python3 - <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

case "$cmd" in
start)
  mkdir -p "$dir"
  chown postgres:postgres "$dir"
  chmod 700 "$dir"
  password=$(openssl rand -hex 12)
  printf '%s\n' "$password" > "$dir/pw"
  chown postgres:postgres "$dir/pw"
  runuser -u postgres -- "$bin/initdb" -D "$dir/data" -U postgres --pwfile="$dir/pw" \
    --auth-local=trust --auth-host=scram-sha-256 --no-sync --no-instructions -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
  port=$(free_port)
  if [ "$ssl" = on ]; then
    openssl req -new -x509 -days 2 -nodes -subj /CN=localhost \
      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
      -keyout "$dir/data/server.key" -out "$dir/data/server.crt" 2>/dev/null
    chown postgres:postgres "$dir/data/server.key" "$dir/data/server.crt"
    chmod 600 "$dir/data/server.key"
  fi
  cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
ssl = $ssl
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 100
CONF
  runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w start >/dev/null
  echo "export SONDREL_PG_HOST=127.0.0.1 SONDREL_PG_PORT=$port SONDREL_PG_USER=postgres"
  echo "export SONDREL_PG_PASSWORD=$password SONDREL_PG_DATABASE=postgres SONDREL_PG_DIR=$dir SONDREL_PG_BIN=$bin"
  ;;
stop)
  if [ -f "$dir/data/postmaster.pid" ]; then
    runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
esac
