#!/usr/bin/env python3
"""Statement execution speed and memory: the back end through sondrel-driver beside psql on the same statements.

Cases:
  1. 100,000 rows of mixed types (int8, numeric, text, timestamptz, jsonb, bytea, int4[]) with limit 100000;
  2. SELECT generate_series(1, 5000000) with the default limit, with the driver's peak memory (/usr/bin/time -v);
  3. one db_get_table_data page of 100 rows of a 1,000,000-row table (first page and one in the middle), beside
     the server's COUNT(*) alone.

Two ways of running each side, medians of ROUNDS:
  - one process per statement: `psql -XAt -c S >/dev/null` (start, connect, statement, output thrown away)
    beside the driver's command call (request sent, answer read) in a fresh driver that has just connected;
  - one process for ROUNDS statements: `psql -XAt -c S -c S ...` (its start and connection, measured apart with
    SELECT 1, taken off) beside ROUNDS command calls in one driver, as the page runs them in a long-lived process.
psql's own statement time inside a session (\\timing: statement and transfer, no output) is shown for reference.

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

from benchlib import PG, psql_env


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


def time_psql(statements):
    started = time.monotonic()
    args = [a for sql in statements for a in ("-c", sql)]
    subprocess.run(["psql", "-XAt", "-d", BENCH_DB, *args], env=psql_env(), check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def time_psql_session(sql, rounds):
    """Seconds per statement inside one psql session, as its \\timing reports them."""
    script = "\\timing on\n" + "".join(f"{sql};\n" for _ in range(rounds))
    out = subprocess.run(["psql", "-XAt", "-d", BENCH_DB, "-o", "/dev/null"], input=script, text=True, env=psql_env(),
                         check=True, capture_output=True).stdout
    return [float(ms) / 1e3 for ms in re.findall(r"Time: ([0-9.]+) ms", out)]


class Driver:
    """One sondrel-driver process, connected to the bench database."""

    def __init__(self, path, measure_memory=False):
        argv = ["/usr/bin/time", "-v", path] if measure_memory else [path]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     bufsize=0)
        self.fd = self.proc.stdout.fileno()
        try:
            fcntl.fcntl(self.fd, F_SETPIPE_SZ, 1 << 20)  # large answers: fewer trips through the pipe
        except OSError:
            pass
        self.pending = bytearray()
        self.next_id = 1
        request = {"host": PG["host"], "port": PG["port"], "username": PG["user"], "password": PG["password"],
                   "database": BENCH_DB, "sslMode": "prefer", "serverId": "bench"}
        connected = json.loads(self._call("db_connect", {"request": request})[1])
        if not connected.get("ok", {}).get("success"):
            sys.exit(f"connect failed: {connected}")

    def _read_line(self):
        searched = 0  # only new bytes are searched, so a 20 MB line costs one pass
        while True:
            end = self.pending.find(b"\n", searched)
            if end >= 0:
                line = bytes(self.pending[:end])
                del self.pending[:end + 1]
                return line
            searched = len(self.pending)
            chunk = os.read(self.fd, 1 << 20)
            if not chunk:
                return bytes(self.pending)
            self.pending.extend(chunk)

    def _call(self, command, args):
        started = time.monotonic()
        self.proc.stdin.write((json.dumps({"id": self.next_id, "cmd": command, "args": args}) + "\n").encode())
        self.proc.stdin.flush()
        self.next_id += 1
        line = self._read_line()
        return time.monotonic() - started, line

    def command(self, command, args):
        """(seconds from request to answer, answer record)"""
        seconds, line = self._call(command, dict(args, serverId="bench"))
        head = json.loads(line)
        if "ok" not in head:
            sys.exit(f"{command} failed: {head}")
        return seconds, head["ok"]

    def close(self):
        """Peak resident KiB when measured."""
        self.proc.stdin.close()
        stderr = self.proc.stderr.read().decode()
        self.proc.wait()
        found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr)
        return int(found.group(1)) if found else None


def median(xs):
    return statistics.median(list(xs))


def measure(driver_path, sql_for_psql, command, args, check, measure_memory=False):
    """Per-statement seconds: (psql cold, driver cold, psql warm, driver warm), and the driver's peak KiB."""
    psql_cold = median(time_psql([sql_for_psql]) for _ in range(ROUNDS))
    driver_cold, peaks = [], []
    for _ in range(ROUNDS):
        d = Driver(driver_path, measure_memory)
        seconds, record = d.command(command, args)
        check(record)
        driver_cold.append(seconds)
        peaks.append(d.close())
    psql_start = median(time_psql(["SELECT 1"]) for _ in range(ROUNDS))
    psql_warm = (median(time_psql([sql_for_psql] * ROUNDS) for _ in range(3)) - psql_start) / ROUNDS
    d = Driver(driver_path, measure_memory)
    driver_warm = []
    for _ in range(ROUNDS):
        seconds, record = d.command(command, args)
        check(record)
        driver_warm.append(seconds)
    peaks.append(d.close())
    return psql_cold, median(driver_cold), psql_warm, median(driver_warm), max(peaks) if measure_memory else None


def main():
    driver = sys.argv[1]
    build_fixture()
    mixed_sql = "SELECT id, amount, label, at, doc, digest, nums FROM mixed"
    series_sql = f"SELECT generate_series(1, {SERIES_ROWS})"
    count_sql = "SELECT COUNT(*) FROM \"public\".\"million\""
    time_psql([mixed_sql, count_sql])  # warm the server's caches for every side alike
    rows = []

    def check_mixed(record):
        result = record["result"]
        assert len(result["rows"]) == MIXED_ROWS and result["totalRowCount"] == MIXED_ROWS, record.get("error")

    figures = measure(driver, mixed_sql, "db_execute_query", {"sql": mixed_sql, "limit": MIXED_ROWS}, check_mixed)
    rows.append(("1 mixed types, 100k rows, limit 100000", figures, median(time_psql_session(mixed_sql, ROUNDS)),
                 "answer about 21 MB of JSON", 1.5))

    def check_series(record):
        result = record["result"]
        assert len(result["rows"]) == 1000 and result["totalRowCount"] == SERIES_ROWS and result["hasMore"], result

    figures = measure(driver, series_sql, "db_execute_query", {"sql": series_sql}, check_series, measure_memory=True)
    idle = Driver(driver, measure_memory=True).close()
    rows.append(("2 generate_series 5M, default limit", figures, median(time_psql_session(series_sql, ROUNDS)),
                 f"driver peak RSS {figures[4] / 1024:.1f} MiB (target < 64; {idle / 1024:.1f} MiB when only "
                 f"connected)", 1.0))

    count_session = median(time_psql_session(count_sql, ROUNDS))
    for offset in (0, PAGE_TABLE_ROWS // 2):
        page_sql = f'SELECT * FROM "public"."million"  LIMIT 100 OFFSET {offset}'

        def check_page(record):
            assert len(record["rows"]) == 100 and record["totalCount"] == PAGE_TABLE_ROWS, record["totalCount"]

        figures = measure(driver, count_sql, "db_get_table_data",
                          {"request": {"schemaName": "public", "tableName": "million", "limit": 100, "offset": offset}},
                          check_page)
        rows.append((f"3 page of 100 of 1M rows, offset {offset} (psql: COUNT(*))", figures, count_session,
                     f"page statement in psql {median(time_psql_session(page_sql, ROUNDS)) * 1e3:.0f} ms", None))

    print()
    print(f"{'':52} {'-- a process per statement --':>31} {'-- one process, ' + str(ROUNDS) + ' statements --':>33}")
    print(f"{'case':52} {'psql':>7} {'driver':>8} {'ratio':>7} {'psql':>9} {'driver':>8} {'ratio':>7} "
          f"{'psql stmt':>10}  notes")
    for name, (p_cold, d_cold, p_warm, d_warm, _), session, note, target in rows:
        cold_ratio, warm_ratio = d_cold / p_cold, d_warm / p_warm
        verdict = "" if target is None else (
            f"; target {target}x: " + ("met" if max(cold_ratio, warm_ratio) <= target else
                                        "met warm only" if warm_ratio <= target else
                                        "met cold only" if cold_ratio <= target else "missed"))
        print(f"{name:52} {p_cold * 1e3:7.0f} {d_cold * 1e3:8.0f} {cold_ratio:6.2f}x {p_warm * 1e3:9.0f} "
              f"{d_warm * 1e3:8.0f} {warm_ratio:6.2f}x {session * 1e3:10.0f}  {note}{verdict}")
    print("\nms per statement; ratio: driver / psql. psql cold pays its start and connection; the driver's figure is "
          "its command call alone.\npsql stmt: psql's own statement time in a session (\\timing), for reference.")


if __name__ == "__main__":
    main()
