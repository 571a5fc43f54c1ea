#!/usr/bin/env python3
"""Writes the driver's answers to a fixed set of calls over a mixed-type fixture, one line each, so that two
builds can be compared byte for byte (`cmp`) after a change meant to keep every answer the same. Execution ids and
times, which differ on every run, are blanked; everything else is the driver's own bytes.

Usage: answers.py DRIVER OUT   (server from SONDREL_PG_HOST/PORT/USER/PASSWORD/DATABASE)
"""
import re
import sys

from benchlib import Driver, PG, fixture, psql

BENCH_DB = "sondrel_answers"

FIXTURE = r"""
CREATE TABLE mixed AS
SELECT g::int8 AS id, (g * 1.25)::numeric(14, 2) AS amount, 'row number ' || g AS label,
       timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS at,
       jsonb_build_object('n', g, 'tags', jsonb_build_array('a', 'b'), 'ok', g % 2 = 0) AS doc,
       g % 3 = 0 AS flag, md5(g::text)::uuid AS tag, ARRAY[g, g + 1, g + 2]::int4[] AS nums
FROM generate_series(1, 20000) g;
CREATE TABLE odd (id int PRIMARY KEY, t text, v varchar(10), c char(3), n name, i2 int2, i4 int4, i8 int8,
                  f4 float4, f8 float8, b bool, j json, jb jsonb, d date, ts timestamp, iv interval,
                  by bytea, ar text[], e "char", x xml);
INSERT INTO odd VALUES
  (1, E'quote " back \\ tab \t nl \n bell \x07 ü 𝄞', 'v', 'c', 'nm', 7, -2147483648, 9007199254740993,
   1.5, 'NaN', true, '{"b": 1, "a": [1.50, -0, 1e400], "a": {"z": null, "y": "\u00e9\ud834\udd1e"}}',
   '{"b": 2, "a": 1, "c": [1.0, 2.50e1, -0.0]}', '2024-02-29', '2024-01-01 12:00', '1 day 2 hours',
   '\xdeadbeef', ARRAY['a', NULL, 'b c', 'd"e'], 'q', '<a/>'),
  (2, NULL, NULL, NULL, NULL, NULL, NULL, -9007199254740993, '-Infinity', 'Infinity', false, '[]', 'null',
   NULL, NULL, NULL, NULL, '{}', NULL, NULL),
  (3, '', '', '', '', 0, 0, 0, 0, -0.0, NULL, '"s"', '"\u0041x"', NULL, NULL, NULL, '', ARRAY[]::text[], '', '');
"""

CALLS = [
    ("db_execute_query", {"sql": "SELECT * FROM mixed ORDER BY id", "limit": 20000}),
    ("db_execute_query", {"sql": "SELECT * FROM mixed ORDER BY id"}),
    ("db_execute_query", {"sql": "SELECT * FROM mixed ORDER BY id", "limit": 0}),
    ("db_execute_query", {"sql": "SELECT * FROM odd ORDER BY id", "limit": 10}),
    ("db_execute_query", {"sql": "SELECT 1 AS a, 2 AS a, 3 AS b, 'x' AS \" \", NULL AS \"ü\""}),
    ("db_execute_query", {"sql": "SELECT generate_series(1, 300000) AS n", "limit": 5}),
    ("db_execute_query", {"sql": "SELECT * FROM mixed WHERE false"}),
    ("db_execute_query", {"sql": "UPDATE odd SET t = t WHERE id = 0"}),
    ("db_execute_query", {"sql": "SELECT 1/0"}),
    ("db_execute_query", {"sql": "SELECT 1; SELECT 2"}),
    ("db_get_table_data", {"request": {"schemaName": "public", "tableName": "odd", "limit": 10, "offset": 0}}),
    ("db_get_table_data", {"request": {"schemaName": "public", "tableName": "mixed", "limit": 500, "offset": 100,
                                       "orderBy": "amount", "orderDir": "desc"}}),
    ("db_get_table_columns", {"schemaName": "public", "tableName": "odd"}),
    ("db_list_tables", {"schemaName": "public"}),
]


def main():
    driver_path, out = sys.argv[1], sys.argv[2]
    def build():
        psql(PG["database"], "-c", f"DROP DATABASE IF EXISTS {BENCH_DB}", "-c", f"CREATE DATABASE {BENCH_DB}")
        psql(BENCH_DB, stdin=FIXTURE)

    drop = fixture(BENCH_DB, build)
    driver = Driver(driver_path, BENCH_DB)
    with open(out, "wb") as f:
        for command, args in CALLS:
            _, line = driver.call_raw(command, dict(args, serverId="bench"))
            line = re.sub(rb'"executionId":"[0-9a-f-]{36}"', b'"executionId":""', line)
            line = re.sub(rb'"executionTimeMs":[0-9]+', b'"executionTimeMs":0', line)
            f.write(line + b"\n")
    driver.close()
    drop()
    print(f"{len(CALLS)} answers written to {out}")


if __name__ == "__main__":
    main()
