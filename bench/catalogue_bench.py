#!/usr/bin/env python3
"""Catalogue listing speed: the back end through sondrel-driver beside psql running the same statements.

Builds a database of 10,000 tables (20 columns each) in 50 schemas, then times four calls as the cost of
one more call on an open session: the driver answers N JSON-lines calls after its connect (timed from the
connect's answer to the last answer), and psql runs `-XAt -c S` N times in one session, from which the cost
of a run with one statement is subtracted (process start, TLS and password exchange). The cost of one
whole `psql -XAt -c S` invocation is printed beside it. Statements are read from backend/src/queries.cpp, so
psql runs exactly what the back end sends; output is thrown away on both sides.

Usage: catalogue_bench.py DRIVER   (server from SONDREL_PG_HOST/PORT/USER/PASSWORD/DATABASE)
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_DB = "sondrel_bench"
SCHEMAS = 50
TABLES = 10_000
COLUMNS = 20
SMALL_SCHEMA_TABLES = 200
OTHER_SCHEMA_TABLES = 150  # schemas 2..49; the last one takes the rest and is the largest
ROUNDS = 5

from benchlib import PG, psql_env


def psql(database, *args, stdin=None):
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database, *args], input=stdin, text=True,
                   env=psql_env(), check=True, stdout=subprocess.DEVNULL)


def statement(name):
    """The statement constant `name` of queries.cpp, its string literals joined."""
    source = open(os.path.join(ROOT, "backend", "src", "queries.cpp")).read()
    body = re.search(r"const std::string " + name + r" =(.*?);\n", source, re.S)
    if not body:
        sys.exit(f"statement {name} not found in queries.cpp")
    return "".join(bytes(s, "utf-8").decode("unicode_escape") for s in re.findall(r'"((?:[^"\\]|\\.)*)"', body.group(1)))


def schema_sizes():
    sizes = [SMALL_SCHEMA_TABLES] + [OTHER_SCHEMA_TABLES] * (SCHEMAS - 2)
    sizes.append(TABLES - sum(sizes))
    return sizes


COLUMN_TYPES = ["bigint", "text", "varchar(40)", "numeric(12,2)", "timestamptz", "boolean", "integer DEFAULT 0",
                "text NOT NULL DEFAULT ''", "jsonb", "date"]


def build_fixture():
    started = time.monotonic()
    psql(PG["database"], "-c", f"DROP DATABASE IF EXISTS {BENCH_DB}", "-c", f"CREATE DATABASE {BENCH_DB}")
    columns = ", ".join(["id integer PRIMARY KEY"] +
                        [f"c{i:02d} {COLUMN_TYPES[i % len(COLUMN_TYPES)]}" for i in range(1, COLUMNS)])
    lines = []
    for s, size in enumerate(schema_sizes(), start=1):
        lines.append(f"CREATE SCHEMA s{s:02d};")
        # One statement per table, each its own transaction: a whole schema at once would exhaust the lock table.
        lines += [f"CREATE TABLE s{s:02d}.t{t:04d} ({columns});" for t in range(size)]
    psql(BENCH_DB, stdin="\n".join(lines))
    psql(BENCH_DB, "-c", "ANALYZE")
    print(f"fixture: {TABLES} tables x {COLUMNS} columns in {SCHEMAS} schemas, built in "
          f"{time.monotonic() - started:.0f} s", flush=True)


def time_driver(driver, command, args, n):
    """Seconds per call on an open session."""
    proc = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    request = dict(host=PG["host"], port=PG["port"], username=PG["user"], password=PG["password"],
                   database=BENCH_DB, sslMode="prefer", serverId="bench")

    def call(i, cmd, a):
        proc.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": a}) + "\n")
        proc.stdin.flush()
        reply = json.loads(proc.stdout.readline())
        if "ok" not in reply:
            sys.exit(f"{cmd} failed: {reply}")

    call(0, "db_connect", {"request": request})
    # A new session's first catalogue statement pays for filling the server's caches; psql's figure
    # leaves that out too (its single invocation is subtracted), so take one call before timing.
    call(0, command, args)
    started = time.monotonic()
    for i in range(n):
        call(i + 1, command, args)
    elapsed = time.monotonic() - started
    proc.stdin.close()
    proc.wait()
    return elapsed / n


def run_psql(sql, n):
    started = time.monotonic()
    subprocess.run(["psql", "-XAt", "-d", BENCH_DB] + ["-c", sql] * n, env=psql_env(), check=True,
                   stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def time_psql(sql, n):
    """Seconds per statement on an open session, and seconds for one whole invocation."""
    single = run_psql(sql, 1)
    return (run_psql(sql, n) - single) / (n - 1), single


def main():
    driver = sys.argv[1]
    build_fixture()
    largest = f"s{SCHEMAS:02d}"
    literal = lambda s: "'" + s.replace("'", "''") + "'"
    tables_sql = statement("kListTablesSql")
    columns_sql = statement("kTableColumnsSql")
    relation = '"s01"."t0000"'
    cases = [
        ("db_list_schemas", {"serverId": "bench"}, statement("kListSchemasSql"), 50),
        (f"db_list_tables ({SMALL_SCHEMA_TABLES} tables)", {"schemaName": "s01", "serverId": "bench"},
         tables_sql.replace("$1", literal("s01")), 50),
        (f"db_list_tables ({schema_sizes()[-1]} tables)", {"schemaName": largest, "serverId": "bench"},
         tables_sql.replace("$1", literal(largest)), 20),
        ("db_get_table_columns", {"schemaName": "s01", "tableName": "t0000", "serverId": "bench"},
         columns_sql.replace("$1", literal(relation) + "::text"), 200),
    ]
    print(f"ms per call, median of {ROUNDS} runs of N calls; ratio = driver / psql on an open session")
    print(f"{'call':32} {'N':>4} {'driver':>8} {'psql':>8} {'ratio':>6} {'psql, one invocation':>21}")
    worst = 0.0
    for label, args, sql, n in cases:
        command = label.split()[0]
        d = statistics.median(time_driver(driver, command, args, n) for _ in range(ROUNDS))
        runs = [time_psql(sql, n) for _ in range(ROUNDS)]
        p = statistics.median(r[0] for r in runs)
        whole = statistics.median(r[1] for r in runs)
        worst = max(worst, d / p)
        print(f"{label:32} {n:4d} {d * 1000:8.2f} {p * 1000:8.2f} {d / p:6.2f} {whole * 1000:21.1f}", flush=True)
    print(f"worst ratio {worst:.2f} (target: at most 1.2)")
    psql(PG["database"], "-c", f"DROP DATABASE IF EXISTS {BENCH_DB}")


if __name__ == "__main__":
    main()
