#!/usr/bin/env python3
"""Whole-process figures: the driver's start-up beside psql's, each command run whole (start to exit), the
commands taking turns, several runs each; median, minimum and peak memory.

  A1  sondrel-driver answering one call that needs no server (db_cancel_query), then ending at end of input;
  A2  sondrel-driver answering db_test_connection (start, connect with TLS and password, SELECT version(), close);
  B   psql -XAt -c 'SELECT version()' (start, connect with TLS and password, the statement, close).

Usage: startup_bench.py DRIVER [RUNS]   (server from SONDREL_PG_HOST/PORT/USER/PASSWORD/DATABASE)
"""
import json
import statistics
import sys

from benchlib import HEADER, PG, connect_request, psql_env, row, run_whole


def main():
    driver = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    no_server = (json.dumps({"id": 1, "cmd": "db_cancel_query", "args": {"executionId": "none"}}) + "\n").encode()
    test = (json.dumps({"id": 1, "cmd": "db_test_connection", "args": {"request": connect_request(PG["database"])}})
            + "\n").encode()
    commands = [
        lambda: run_whole([driver], no_server),
        lambda: run_whole([driver], test),
        lambda: run_whole(["psql", "-XAt", "-d", PG["database"], "-c", "SELECT version()"], env_extra=psql_env()),
    ]
    for c in commands:
        c()  # one unrecorded run of each
    samples = [[] for _ in commands]
    for i in range(runs):
        order = range(len(commands)) if i % 2 == 0 else reversed(range(len(commands)))
        for k in order:
            samples[k].append(commands[k]())
    seconds = [[s for s, _ in xs] for xs in samples]
    peaks = [max(p for _, p in xs) / 1024 for xs in samples]
    print(f"\nms per whole run, {runs} runs of each command, taking turns")
    print(HEADER)
    row("A1 driver: start, one call without server", seconds[0], None,
        f"peak {peaks[0]:.1f} MiB; target 20 ms")
    row("A2 driver: db_test_connection", seconds[1], seconds[2], f"peak {peaks[1]:.1f} MiB")
    row("B  psql -XAt -c 'SELECT version()'", seconds[2], None, f"peak {peaks[2]:.1f} MiB")


if __name__ == "__main__":
    main()
