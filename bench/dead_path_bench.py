#!/usr/bin/env python3
"""A statement on a path that went dead without a reset, and one on a live path, side by side.

  dead  the driver in the client namespace runs `SELECT pg_sleep(600)` over the veth link; two seconds
        later the server's end of the link goes down, so the driver's keepalive probes go unanswered. Timed
        from the link going down to the statement's answer, which must be a lost session (SESSION_LOST).
  live  meanwhile a driver in the server's namespace runs `SELECT pg_sleep(90)` over the server's loopback,
        idle far longer than the keepalive probes wait: it must complete.

Target: the dead path is found within about a minute (at most 75 s to the answer, the attempt to open
the session again included).

Usage: dead_path_bench.py DRIVER SERVER_NS CLIENT_NS SERVER_LINK SERVER_ADDRESS
       (server credentials from SONDREL_PG_PORT/USER/PASSWORD/DATABASE)
"""
import json
import os
import subprocess
import sys
import threading
import time

TARGET_S = 75
driver, srv, cli, link, address = sys.argv[1:6]
env = os.environ


def request(host, server_id):
    return {"host": host, "port": int(env["SONDREL_PG_PORT"]), "username": env["SONDREL_PG_USER"],
            "password": env["SONDREL_PG_PASSWORD"], "database": env["SONDREL_PG_DATABASE"], "sslMode": "prefer",
            "serverId": server_id}


def run(namespace, host, sql, out, before=None):
    """Connects a driver in `namespace` to `host` and runs `sql`; stores the statement's answer and when."""
    proc = subprocess.Popen(["ip", "netns", "exec", namespace, driver], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, bufsize=0)
    send = lambda i, cmd, args: proc.stdin.write((json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n").encode())
    send(1, "db_connect", {"request": request(host, "s")})
    connected = proc.stdout.readline().decode()
    if '"success":true' not in connected:
        sys.exit(f"the driver in {namespace} did not connect: {connected}")
    send(2, "db_execute_query", {"sql": sql, "serverId": "s"})
    if before:
        before()
    out["answer"] = json.loads(proc.stdout.readline())
    out["at"] = time.monotonic()
    proc.stdin.close()
    proc.wait(timeout=10)


def cut():
    time.sleep(2)
    subprocess.run(["ip", "-n", srv, "link", "set", link, "down"], check=True)
    dead["cut_at"] = time.monotonic()


dead, live = {}, {}
started = time.monotonic()
threads = [threading.Thread(target=run, args=(cli, address, "SELECT pg_sleep(600)", dead, cut)),
           threading.Thread(target=run, args=(srv, "127.0.0.1", "SELECT pg_sleep(90) AS slept", live))]
for t in threads:
    t.start()
for t in threads:
    t.join()

found = dead["at"] - dead["cut_at"]
err = dead["answer"].get("err")
print(f"dead path: answered {found:.1f} s after the link went down: {json.dumps(dead['answer'])}")
print(f"live path: answered after {live['at'] - started:.1f} s: status {live['answer'].get('ok', {}).get('status')}")
failures = []
if not isinstance(err, dict) or err.get("code") != "SESSION_LOST":
    failures.append("the statement on the dead path must fail as a lost session")
if found > TARGET_S:
    failures.append(f"the dead path must be found within {TARGET_S} s")
if live["answer"].get("ok", {}).get("status") != "completed":
    failures.append("the long statement on the live path must complete")
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
