#!/usr/bin/env python3
"""Statement execution speed and memory: the back end through sondrel-driver beside psql on the same statements.

Cases:
  1. 100,000 rows of mixed types (int8, numeric, text, timestamptz, jsonb, bytea, int4[]) with limit 100000;
  2. SELECT generate_series(1, 5000000) with the default limit, with the driver's peak memory (/usr/bin/time -v);
  3. one db_get_table_data page of 100 rows of a 1,000,000-row table, beside the server's COUNT(*) alone.

psql runs as `psql -XAt -c S >/dev/null` (one process: start, connect, statement, output thrown away) and, for
reference, inside one session with \timing (statement and transfer only, no output). The driver gets a connect
call and then one command call over JSON lines; its time is the command's (request sent to answer read), as the
page sees it with its connection open; the driver's whole process is shown too (its start loads the window
host's libraries). Medians of ROUNDS runs.

Usage: execution_bench.py DRIVER   (server from SONDREL_PG_HOST/PORT/USER/PASSWORD/DATABASE)
"""
import fcntl
import json
import os
import re
import statistics
import subprocess
import sys
import time

BENCH_DB = "sondrel_exec_bench"
ROUNDS = 5
MIXED_ROWS = 100_000
SERIES_ROWS = 5_000_000
PAGE_TABLE_ROWS = 1_000_000
F_SETPIPE_SZ = 1031

env = os.environ
PG = dict(host=env["SONDREL_PG_HOST"], port=int(env["SONDREL_PG_PORT"]), user=env.get("SONDREL_PG_USER", "postgres"),
          password=env.get("SONDREL_PG_PASSWORD", ""), database=env.get("SONDREL_PG_DATABASE", "postgres"))


def psql_env():
    e = dict(os.environ)
    e.update(PGHOST=PG["host"], PGPORT=str(PG["port"]), PGUSER=PG["user"], PGPASSWORD=PG["password"])
    return e


def psql(database, *args):
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database, *args], env=psql_env(), check=True,
                   stdout=subprocess.DEVNULL)


def build_fixture():
    started = time.monotonic()
    psql(PG["database"], "-c", f"DROP DATABASE IF EXISTS {BENCH_DB}", "-c", f"CREATE DATABASE {BENCH_DB}")
    psql(BENCH_DB, "-c", f"""
        CREATE TABLE mixed AS
        SELECT g::int8 AS id, (g * 1.25)::numeric(14, 2) AS amount, 'row number ' || g AS label,
               timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS at,
               jsonb_build_object('n', g, 'tags', jsonb_build_array('a', 'b'), 'ok', g % 2 = 0) AS doc,
               decode(md5(g::text), 'hex') AS digest, ARRAY[g, g + 1, g + 2]::int4[] AS nums
        FROM generate_series(1, {MIXED_ROWS}) g""",
         "-c", f"""
        CREATE TABLE million AS
        SELECT g AS id, 'name ' || g AS name, g * 0.5 AS score FROM generate_series(1, {PAGE_TABLE_ROWS}) g""",
         "-c", "ALTER TABLE million ADD PRIMARY KEY (id)", "-c", "VACUUM ANALYZE")
    print(f"fixture: {MIXED_ROWS} mixed rows, a {PAGE_TABLE_ROWS}-row table, built in "
          f"{time.monotonic() - started:.0f} s", flush=True)


def time_psql(sql):
    started = time.monotonic()
    subprocess.run(["psql", "-XAt", "-d", BENCH_DB, "-c", sql], env=psql_env(), check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def time_psql_session(sql, rounds):
    """Seconds per statement inside one psql session, as its \\timing reports them."""
    script = "\\timing on\n" + "".join(f"{sql};\n" for _ in range(rounds))
    out = subprocess.run(["psql", "-XAt", "-d", BENCH_DB, "-o", "/dev/null"], input=script, text=True, env=psql_env(),
                         check=True, capture_output=True).stdout
    return [float(ms) / 1e3 for ms in re.findall(r"Time: ([0-9.]+) ms", out)]


def peak_kib(stderr_text):
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr_text)
    return int(found.group(1)) if found else None


def time_driver(driver, command, args, measure_memory=False):
    """(whole process seconds, command seconds, answer bytes, peak KiB or None, answer record)"""
    started = time.monotonic()
    argv = ["/usr/bin/time", "-v", driver] if measure_memory else [driver]
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    out_fd = proc.stdout.fileno()
    try:
        fcntl.fcntl(out_fd, F_SETPIPE_SZ, 1 << 20)  # large answers: fewer round trips through the pipe
    except OSError:
        pass
    pending = bytearray()

    def read_line():
        while True:
            end = pending.find(b"\n")
            if end >= 0:
                line = bytes(pending[:end])
                del pending[:end + 1]
                return line
            chunk = os.read(out_fd, 1 << 20)
            if not chunk:
                return bytes(pending)
            pending.extend(chunk)

    request = {"host": PG["host"], "port": PG["port"], "username": PG["user"], "password": PG["password"],
               "database": BENCH_DB, "sslMode": "prefer", "serverId": "bench"}

    def call(call_id, cmd, call_args):
        proc.stdin.write((json.dumps({"id": call_id, "cmd": cmd, "args": call_args}) + "\n").encode())
        proc.stdin.flush()
        return read_line()

    connected = json.loads(call(1, "db_connect", {"request": request}))
    if not connected.get("ok", {}).get("success"):
        sys.exit(f"connect failed: {connected}")
    answer = None
    command_seconds = 0.0
    if command:
        command_started = time.monotonic()
        answer = call(2, command, dict(args, serverId="bench"))
        command_seconds = time.monotonic() - command_started
    proc.stdin.close()
    stderr = proc.stderr.read().decode()
    proc.wait()
    whole = time.monotonic() - started
    record = None
    if answer is not None:
        head = json.loads(answer)
        if "ok" not in head:
            sys.exit(f"{command} failed: {head}")
        record = head["ok"]
    return whole, command_seconds, len(answer or b""), peak_kib(stderr) if measure_memory else None, record


def median(xs):
    return statistics.median(xs)


def main():
    driver = sys.argv[1]
    build_fixture()
    mixed_sql = "SELECT id, amount, label, at, doc, digest, nums FROM mixed"
    series_sql = f"SELECT generate_series(1, {SERIES_ROWS})"
    page_args = {"request": {"schemaName": "public", "tableName": "million", "limit": 100, "offset": 500000}}
    page_sql = "SELECT * FROM \"public\".\"million\"  LIMIT 100 OFFSET 500000"
    count_sql = "SELECT COUNT(*) FROM \"public\".\"million\""

    time_psql("SELECT 1")  # warm the server's caches for every side alike
    time_psql(mixed_sql)
    time_psql(count_sql)
    connect_only = median(time_psql("SELECT 1") for _ in range(ROUNDS))
    results = []

    # 1. mixed types, every row converted
    psql_runs = [time_psql(mixed_sql) for _ in range(ROUNDS)]
    session_runs = time_psql_session(mixed_sql, ROUNDS)
    runs = [time_driver(driver, "db_execute_query", {"sql": mixed_sql, "limit": MIXED_ROWS}) for _ in range(ROUNDS)]
    result = runs[-1][4]["result"]
    assert len(result["rows"]) == MIXED_ROWS and result["totalRowCount"] == MIXED_ROWS, result["totalRowCount"]
    results.append(("1 mixed types, 100k rows, limit 100000", psql_runs, session_runs, runs,
                    f"answer {runs[-1][2] / 1e6:.1f} MB", 1.5))

    # 2. five million rows, default limit: memory must stay flat
    psql_runs = [time_psql(series_sql) for _ in range(ROUNDS)]
    session_runs = time_psql_session(series_sql, ROUNDS)
    runs = [time_driver(driver, "db_execute_query", {"sql": series_sql}, measure_memory=True) for _ in range(ROUNDS)]
    result = runs[-1][4]["result"]
    assert len(result["rows"]) == 1000 and result["totalRowCount"] == SERIES_ROWS and result["hasMore"], result
    peak = max(r[3] for r in runs)
    idle = time_driver(driver, None, None, measure_memory=True)[3]
    results.append(("2 generate_series 5M, default limit", psql_runs, session_runs, runs,
                    f"driver peak RSS {peak / 1024:.1f} MiB (target < 64; {idle / 1024:.1f} MiB when only "
                    f"connected)", 1.0))

    # 3. a page of a million-row table: the exact count dominates
    count_runs = [time_psql(count_sql) for _ in range(ROUNDS)]
    count_session = time_psql_session(count_sql, ROUNDS)
    page_session = time_psql_session(page_sql, ROUNDS)
    runs = [time_driver(driver, "db_get_table_data", page_args) for _ in range(ROUNDS)]
    answer = runs[-1][4]
    assert len(answer["rows"]) == 100 and answer["totalCount"] == PAGE_TABLE_ROWS, answer["totalCount"]
    results.append(("3 page of 100 rows of 1M (psql: its COUNT(*))", count_runs, count_session, runs,
                    f"page statement alone in psql {median(page_session) * 1e3:.0f} ms", None))

    print()
    print(f"psql start and connect alone (SELECT 1): {connect_only * 1e3:.0f} ms")
    print(f"{'case':46} {'psql':>6} {'psql in':>8} {'driver':>7} {'driver':>8} {'ratio':>6} {'ratio to':>9}  notes")
    print(f"{'':46} {'ms':>6} {'session':>8} {'command':>7} {'process':>8} {'':>6} {'session':>9}")
    for name, psql_runs, session_runs, runs, note, target in results:
        psql_s, session_s = median(psql_runs), median(session_runs)
        command_s, whole_s = median(r[1] for r in runs), median(r[0] for r in runs)
        ratio = command_s / psql_s
        verdict = "" if target is None else (" (target met)" if ratio <= target else f" (target {target}x missed)")
        print(f"{name:46} {psql_s * 1e3:6.0f} {session_s * 1e3:8.0f} {command_s * 1e3:7.0f} {whole_s * 1e3:8.0f} "
              f"{ratio:5.2f}x {command_s / session_s:8.2f}x  {note}{verdict}")
    print("\nratio: driver command / psql process; ratio to session: driver command / psql's own statement time.")


if __name__ == "__main__":
    main()
