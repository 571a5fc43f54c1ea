#!/usr/bin/env python3
"""How long the end of the program takes while a statement runs on the server, and that it leaves nothing there.

Each round starts the back end, connects, runs `SELECT pg_sleep(60)` and waits until the server shows it in
pg_stat_activity; then it ends the back end and times from that moment to the process's exit:

  input end  sondrel-driver's standard input is closed (the calls under way get half a second to answer first);
  SIGTERM    sondrel-driver is sent SIGTERM;
  window     the window closes (the window probe of the host tests, which starts the window as the program does
             and ends as it does, under an Xvfb of its own; skipped when the probe or Xvfb is missing).

After each exit the statement and its session must be gone from the server at once. Target: every end within
2 s of its moment.

Usage: shutdown_bench.py DRIVER PROBE [ROUNDS]   (server from SONDREL_PG_HOST/PORT/USER/PASSWORD/DATABASE)
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import PG, connect_request, psql_env

TARGET_MS = 2000


def left_on_server(marker):
    """Statements whose text holds the marker, asked by a session of our own."""
    sql = (f"SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%{marker}%'")
    out = subprocess.run(["psql", "-XAt", "-d", PG["database"], "-c", sql], env=psql_env(), check=True,
                         capture_output=True, text=True).stdout
    return int(out.strip())


def await_running(marker):
    deadline = time.monotonic() + 10
    while left_on_server(marker) == 0:
        if time.monotonic() > deadline:
            sys.exit(f"the statement {marker!r} never showed on the server")
        time.sleep(0.02)


def driver_end(driver, how, round_no):
    marker = f"bench end {how} {os.getpid()} {round_no}"
    proc = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    send = lambda i, cmd, args: proc.stdin.write((json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n").encode())
    send(1, "db_connect", {"request": connect_request(PG["database"])})
    if '"success":true' not in proc.stdout.readline().decode():
        sys.exit("the driver did not connect")
    send(2, "db_execute_query", {"sql": f"SELECT pg_sleep(60) -- {marker}", "serverId": "bench"})
    await_running(marker)
    started = time.perf_counter()
    if how == "SIGTERM":
        proc.send_signal(signal.SIGTERM)
    else:
        proc.stdin.close()
    proc.stdout.read()
    proc.wait()
    return (time.perf_counter() - started) * 1000, left_on_server(marker)


def start_display():
    """An Xvfb of our own for the window rounds; its display number and the process."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    text = b""
    while not text.endswith(b"\n"):  # written once the server is ready, a digit or more at a time
        chunk = os.read(read_fd, 64)
        if not chunk:
            sys.exit("Xvfb did not start")
        text += chunk
    os.close(read_fd)
    return text.decode().strip(), xvfb


def window_end(probe, display):
    home = tempfile.mkdtemp(prefix="sondrel-bench-window-")
    env = dict(os.environ, DISPLAY=f":{display}", HOME=home, XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache", XDG_CONFIG_HOME=f"{home}/config", NO_AT_BRIDGE="1")
    try:
        # The probe's own exit, not the end of its output: WebKit's helper processes hold that a while longer.
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            status = subprocess.Popen([probe, "running"], env=env, stdout=out, stderr=err).wait(timeout=90)
            exited_ms = time.time() * 1000
            out.seek(0)
            lines = out.read().strip().splitlines()
            if status != 0 or not lines:
                err.seek(0)
                sys.exit(f"the window probe failed ({status}): {err.read()[-2000:]}")
            report = json.loads(lines[-1])
        if not report.get("seenRunning"):
            sys.exit(f"the window's statement never ran: {report}")
        return exited_ms - report["closedAtEpochMs"], left_on_server(report["marker"])
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    driver, probe = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    ends = [("input end", lambda r: driver_end(driver, "input end", r)),
            ("SIGTERM", lambda r: driver_end(driver, "SIGTERM", r))]
    xvfb = None
    if os.access(probe, os.X_OK) and shutil.which("Xvfb"):
        display, xvfb = start_display()
        ends.append(("window", lambda r: window_end(probe, display)))
    else:
        print(f"window: skipped (needs {probe} and Xvfb)")
    print(f"\nms from the end's moment to the process's exit with a statement running, {rounds} rounds each")
    print(f"{'end':<12}{'median':>10}{'max':>10}{'target':>10}  left on the server")
    failed = False
    for name, run in ends:
        samples = [run(r) for r in range(rounds)]
        times = [ms for ms, _ in samples]
        left = sum(n for _, n in samples)
        over = max(times) > TARGET_MS
        failed |= over or left > 0
        print(f"{name:<12}{statistics.median(times):>10.0f}{max(times):>10.0f}{TARGET_MS:>10}  {left}"
              f"{'  OVER TARGET' if over else ''}")
    if xvfb:
        xvfb.terminate()
        xvfb.wait()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
