#!/usr/bin/env python3
"""Memory of one huge text cell: the driver's resident set before, its peak while it answers, and what it still
holds once the answer is written.

A driver of its own connects, its resident set is read, then `SELECT repeat('x', N)` (N = 200 MB unless given)
runs through db_execute_query; the answer line is read whole and checked. The peak is the kernel's high-water
mark of the driver (VmHWM), the after figure its resident set (VmRSS) once the answer has arrived.
Targets: peak at most 2x the cell above the start, and the resident set back near its start afterwards.

Usage: huge_cell_bench.py DRIVER [MEGABYTES]   (server from SONDREL_PG_HOST/PORT/USER/PASSWORD/DATABASE)
"""
import re
import sys
import time

from benchlib import PG, Driver


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(rf"{field}:\s+(\d+) kB", status.read()).group(1))


def main():
    driver_path = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    size = megabytes * 1000 * 1000
    driver = Driver(driver_path, PG["database"])
    pid = driver.proc.pid
    before = status_kib(pid, "VmRSS")
    seconds, line = driver.call_raw("db_execute_query", {"sql": f"SELECT repeat('x', {size}) AS cell", "limit": 1, "serverId": "bench"})
    # The cell's text is the answer's bulk: check its length without parsing hundreds of megabytes.
    found = re.search(rb'"rows":\[\{"cell":"(x*)"\}\]', line)
    if not found or len(found.group(1)) != size:
        sys.exit(f"unexpected answer: {line[:200]!r}")
    time.sleep(0.2)  # the answer is out; let the driver finish its own clean-up
    peak = status_kib(pid, "VmHWM")
    after = status_kib(pid, "VmRSS")
    driver.close()
    cell_kib = size / 1024
    print(f"cell {megabytes} MB, answered in {seconds:.2f} s")
    print(f"resident before {before / 1024:.1f} MiB, peak {peak / 1024:.1f} MiB, after {after / 1024:.1f} MiB")
    print(f"peak above start {(peak - before) / cell_kib:.2f}x the cell (target <= 2.0x); "
          f"held after {(after - before) / 1024:.1f} MiB (target near 0)")


if __name__ == "__main__":
    main()
