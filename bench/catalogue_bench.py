#!/usr/bin/env python3
"""Catalogue listing speed: the back end through sondrel-driver beside psql running the same statements.

Builds a database of 10,000 tables (20 columns each) in 50 schemas. One driver (connected) and one `psql -XAt`
session (logged in, output to /dev/null) take turns call by call; the driver's figure runs from writing the
command line to reading its answer line, psql's from writing the statement to reading the \\echo line after it.
psql's own \\timing (statement and transfer, no pipe) is shown beside it. Statements are read from
backend/src/queries.cpp, so psql runs exactly what the back end sends, its parameter written as a literal.

Usage: catalogue_bench.py DRIVER   (server from SONDREL_PG_HOST/PORT/USER/PASSWORD/DATABASE;
SONDREL_BENCH_KEEP=1 keeps the fixture database for the next run; SONDREL_BENCH_TABLES and SONDREL_BENCH_DB
give another size and database name, as the schema cache benchmark uses)
"""
import os
import re
import statistics
import sys
import time

from benchlib import HEADER, Driver, PG, Psql, alternate, fixture, psql, row

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_DB = os.environ.get("SONDREL_BENCH_DB", "sondrel_bench")
SCHEMAS = 50
TABLES = int(os.environ.get("SONDREL_BENCH_TABLES", 10_000))
COLUMNS = 20
# At 10,000 tables: 200 in the first schema, 150 in each of schemas 2..49, the rest (2,600) in the last and
# largest one; other sizes scale these.
SMALL_SCHEMA_TABLES = 200 * TABLES // 10_000
OTHER_SCHEMA_TABLES = 150 * TABLES // 10_000


def statement(name):
    """The statement constant `name` of queries.cpp: the text of its raw string literal."""
    source = open(os.path.join(ROOT, "backend", "src", "queries.cpp")).read()
    body = re.search(r'const std::string ' + name + r' = R"\((.*?)\)";', source, re.S)
    if not body:
        sys.exit(f"statement {name} not found in queries.cpp")
    return body.group(1)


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


def main():
    driver_path = sys.argv[1]
    drop = fixture(BENCH_DB, build_fixture)
    largest = f"s{SCHEMAS:02d}"
    literal = lambda s: "'" + s.replace("'", "''") + "'"
    tables_sql = statement("kListTablesSql")
    columns_sql = statement("kTableColumnsSql")
    relation = '"s01"."t0000"'
    cases = [
        ("db_list_schemas", {}, statement("kListSchemasSql"), 50, ""),
        (f"db_list_tables ({SMALL_SCHEMA_TABLES} tables)", {"schemaName": "s01"},
         tables_sql.replace("$1", literal("s01")), 50, ""),
        (f"db_list_tables ({schema_sizes()[-1]} tables)", {"schemaName": largest},
         tables_sql.replace("$1", literal(largest)), 20, ""),
        ("db_get_table_columns", {"schemaName": "s01", "tableName": "t0000"},
         columns_sql.replace("$1", literal(relation) + "::text"), 400, "target 1.2x"),
    ]
    driver = Driver(driver_path, BENCH_DB)
    session = Psql(BENCH_DB)
    print("\nA = driver, B = psql; ms per call on open sessions, turns alternating")
    print(HEADER)
    for label, args, sql, n, target in cases:
        command = label.split()[0]
        timings = []

        def p():
            seconds, timing = session.run(sql)
            timings.append(timing)
            return seconds

        ds, ps = alternate(n, lambda: driver.call(command, dict(args, serverId="bench"))[0], p)
        row(f"{label} x{n}", ds, ps, f"psql \\timing {statistics.median(timings) * 1e3:.2f} ms; {target}")
    driver.close()
    session.close()
    drop()


if __name__ == "__main__":
    main()
