#!/usr/bin/env python3
"""Statement execution speed and memory: the back end through sondrel-driver beside psql, both on open sessions.

One driver (connected) and one `psql -XAt` session (logged in, output to /dev/null) take turns statement by
statement. The driver's figure runs from writing the command line to reading its whole answer line; psql's from
writing the statement to reading the \\echo line after it. psql's own \\timing is shown for reference.

Cases:
  1. 100,000 rows of mixed types (int8, numeric, text, timestamptz, jsonb, bool, uuid, int4[]) with limit 100000;
  2. SELECT generate_series(1, 5000000) with the default limit, with the driver's peak memory (a driver of its
     own, so the peak is this statement's);
  3. one db_get_table_data page of 100 rows of a 1,000,000-row table, beside psql running the same three
     statements (columns, page, count).

Usage: execution_bench.py DRIVER [ROUNDS]   (server from SONDREL_PG_HOST/PORT/USER/PASSWORD/DATABASE;
SONDREL_BENCH_KEEP=1 keeps the fixture database for the next run)
"""
import statistics
import sys
import time

from benchlib import HEADER, Driver, PG, Psql, alternate, fixture, psql, row
from catalogue_bench import statement

BENCH_DB = "sondrel_exec_bench"
MIXED_ROWS = 100_000
SERIES_ROWS = 5_000_000
PAGE_TABLE_ROWS = 1_000_000

MIXED_SQL = "SELECT id, amount, label, at, doc, flag, tag, nums FROM mixed"
SERIES_SQL = f"SELECT generate_series(1, {SERIES_ROWS})"


def build_fixture():
    started = time.monotonic()
    psql(PG["database"], "-c", f"DROP DATABASE IF EXISTS {BENCH_DB}", "-c", f"CREATE DATABASE {BENCH_DB}")
    psql(BENCH_DB, "-c", f"""
        CREATE TABLE mixed AS
        SELECT g::int8 AS id, (g * 1.25)::numeric(14, 2) AS amount, 'row number ' || g AS label,
               timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS at,
               jsonb_build_object('n', g, 'tags', jsonb_build_array('a', 'b'), 'ok', g % 2 = 0) AS doc,
               g % 3 = 0 AS flag, md5(g::text)::uuid AS tag, ARRAY[g, g + 1, g + 2]::int4[] AS nums
        FROM generate_series(1, {MIXED_ROWS}) g""",
         "-c", f"""
        CREATE TABLE million AS
        SELECT g AS id, 'name ' || g AS name, g * 0.5 AS score FROM generate_series(1, {PAGE_TABLE_ROWS}) g""",
         "-c", "ALTER TABLE million ADD PRIMARY KEY (id)", "-c", "VACUUM ANALYZE")
    print(f"fixture: {MIXED_ROWS} mixed rows, a {PAGE_TABLE_ROWS}-row table, built in "
          f"{time.monotonic() - started:.0f} s", flush=True)


def page_statements():
    """What db_get_table_data sends for the first page, as psql runs it."""
    columns = statement("kTableColumnsSql").replace("$1", "'\"public\".\"million\"'::text")
    return [columns, 'SELECT * FROM "public"."million"  LIMIT 100 OFFSET 0',
            'SELECT COUNT(*) FROM "public"."million"']


def compare(driver, session, rounds, command, args, statements, check):
    def d():
        seconds, record = driver.call(command, dict(args, serverId="bench"))
        check(record)
        return seconds

    timings = []

    def p():
        seconds, timing = session.run(*statements)
        timings.append(timing)
        return seconds

    ds, ps = alternate(rounds, d, p)
    return ds, ps, statistics.median(timings)


def main():
    driver_path = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    drop = fixture(BENCH_DB, build_fixture)
    session = Psql(BENCH_DB)
    print(f"\nA = driver, B = psql; ms per statement on open sessions, {rounds} turns each, alternating")
    print(HEADER)

    def check_mixed(record):
        result = record["result"]
        assert len(result["rows"]) == MIXED_ROWS and result["totalRowCount"] == MIXED_ROWS, record.get("error")

    driver = Driver(driver_path, BENCH_DB)
    ds, ps, timing = compare(driver, session, rounds, "db_execute_query", {"sql": MIXED_SQL, "limit": MIXED_ROWS},
                             [MIXED_SQL], check_mixed)
    driver.close()
    row("1 mixed types, 100k rows, limit 100000", ds, ps, f"psql \\timing {timing * 1e3:.1f} ms; target 1.1x")

    def check_series(record):
        result = record["result"]
        assert len(result["rows"]) == 1000 and result["totalRowCount"] == SERIES_ROWS and result["hasMore"], result

    driver = Driver(driver_path, BENCH_DB)
    ds, ps, timing = compare(driver, session, max(3, rounds // 2), "db_execute_query", {"sql": SERIES_SQL}, [SERIES_SQL],
                             check_series)
    peak = driver.close()
    idle = Driver(driver_path, BENCH_DB).close()
    row("2 generate_series 5M, default limit", ds, ps,
        f"psql \\timing {timing * 1e3:.0f} ms; target 1.0x; driver peak {peak / 1024:.1f} MiB (target < 20; "
        f"{idle / 1024:.1f} MiB only connected)")

    def check_page(record):
        assert len(record["rows"]) == 100 and record["totalCount"] == PAGE_TABLE_ROWS, record["totalCount"]

    driver = Driver(driver_path, BENCH_DB)
    ds, ps, timing = compare(driver, session, rounds * 2, "db_get_table_data",
                             {"request": {"schemaName": "public", "tableName": "million", "limit": 100, "offset": 0}},
                             page_statements(), check_page)
    driver.close()
    row("3 page of 100 of 1M rows (psql: same 3 stmts)", ds, ps, f"psql \\timing {timing * 1e3:.1f} ms")
    session.close()
    drop()


if __name__ == "__main__":
    main()
