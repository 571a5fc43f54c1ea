"""What the benchmark scripts share: the server from SONDREL_PG_* and psql pointed at it."""
import os
import subprocess

env = os.environ
PG = dict(host=env["SONDREL_PG_HOST"], port=int(env["SONDREL_PG_PORT"]), user=env.get("SONDREL_PG_USER", "postgres"),
          password=env.get("SONDREL_PG_PASSWORD", ""), database=env.get("SONDREL_PG_DATABASE", "postgres"))


def psql_env():
    e = dict(os.environ)
    e.update(PGHOST=PG["host"], PGPORT=str(PG["port"]), PGUSER=PG["user"], PGPASSWORD=PG["password"])
    return e
