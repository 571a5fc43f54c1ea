"""Stress check of the session handling: each worker process drives one sondrel-driver through rounds of
connects, statements, cancels, sessions ended by the server (the driver's own superuser session ends them),
reconnects and connection tests. A call that is not answered within the deadline is a hang: the check fails.

Usage: stress_sessions.py DRIVER [PROCESSES] [ROUNDS]
"""
import json
import multiprocessing
import os
import select
import subprocess
import sys
import time
import uuid

env = os.environ
DEADLINE = 30.0  # seconds; far beyond any answer of a healthy run


def request(server_id):
    return {"host": env["SONDREL_PG_HOST"], "port": int(env["SONDREL_PG_PORT"]),
            "username": env.get("SONDREL_PG_USER", "postgres"), "password": env.get("SONDREL_PG_PASSWORD", ""),
            "database": env.get("SONDREL_PG_DATABASE", "postgres"), "sslMode": "prefer", "serverId": server_id}


class Hang(Exception):
    pass


class Driver:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0)
        self.next_id = 1
        self.pending = b""
        self.answers = {}

    def send(self, cmd, args):
        call_id = self.next_id
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": call_id, "cmd": cmd, "args": args}) + "\n").encode())
        return call_id

    def wait(self, call_id, what):
        end = time.monotonic() + DEADLINE
        while call_id not in self.answers:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                answer = json.loads(line)
                self.answers[answer["id"]] = answer
            if call_id in self.answers:
                break
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise Hang(f"{what}: no answer within {DEADLINE:.0f} s")
            chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not chunk:
                raise Hang(f"{what}: the driver ended (status {self.proc.wait()})")
            self.pending += chunk
        return self.answers.pop(call_id)

    def call(self, cmd, args):
        return self.wait(self.send(cmd, args), cmd)

    def query(self, server, sql):
        return self.call("db_execute_query", {"sql": sql, "serverId": server})

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=DEADLINE)


def expect(condition, what, answer):
    if not condition:
        raise AssertionError(f"{what}: {json.dumps(answer)[:300]}")


def one_value(answer):
    return next(iter(answer["ok"]["result"]["rows"][0].values()))


def worker(args):
    path, rounds, seed = args
    counts = {"calls": 0, "connects": 0, "cancels": 0, "dropped": 0}
    d = Driver(path)
    original_call = d.call

    def counted(cmd, call_args):
        counts["calls"] += 1
        if cmd == "db_connect":
            counts["connects"] += 1
        return original_call(cmd, call_args)

    d.call = counted
    try:
        for r in range(rounds):
            for server in ("a", "b"):
                expect(d.call("db_connect", {"request": request(server)})["ok"]["success"], "connect", server)
            a_pid = one_value(d.query("a", "SELECT pg_backend_pid()"))
            expect(one_value(d.query("b", "SELECT 1 + 1")) == 2, "statement", r)

            # A statement cancelled while it runs; the next one on the session gets its own answer.
            execution = str(uuid.uuid4())
            running = d.send("db_execute_query", {"sql": "SELECT pg_sleep(5)", "serverId": "b",
                                                  "executionId": execution})
            counts["calls"] += 2
            time.sleep(0.01 * (seed % 3))
            cancelled = d.call("db_cancel_query", {"executionId": execution})
            ran = d.wait(running, "cancelled statement")
            if cancelled["ok"]["success"]:
                counts["cancels"] += 1
                expect(ran["ok"]["status"] == "cancelled", "cancelled status", ran)
            expect(one_value(d.query("b", "SELECT 'after'")) == "after", "statement after cancel", r)

            # The server ends session a; a new session takes its place; a is disconnected.
            d.query("b", f"SELECT pg_terminate_backend({a_pid}, 5000)")
            counts["dropped"] += 1
            d.query("a", "SELECT 1")  # fails: the session is gone
            expect(d.call("db_connect", {"request": request("c")})["ok"]["success"], "connect c", r)
            d.call("db_disconnect", {"serverId": "a"})
            expect(one_value(d.query("c", "SELECT 3")) == 3, "statement on the new session", r)
            expect(one_value(d.query("b", "SELECT 4")) == 4, "statement on the old session", r)

            expect(d.call("db_test_connection", {"request": request("t")})["ok"]["success"], "test", r)
            expect(d.call("db_connect", {"request": request("b")})["ok"]["success"], "reconnect b", r)
            for server in ("b", "c"):
                d.call("db_disconnect", {"serverId": server})
        status = d.close()
        expect(status == 0, "driver exit status", status)
        return counts, None
    except (Hang, AssertionError, KeyError, TypeError) as e:
        d.proc.kill()
        return counts, f"worker {seed}: {e}"


def main():
    path = sys.argv[1]
    processes = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 25
    started = time.monotonic()
    with multiprocessing.Pool(processes) as pool:
        results = pool.map(worker, [(path, rounds, i) for i in range(processes)])
    totals = {k: sum(c[k] for c, _ in results) for k in results[0][0]}
    failures = [f for _, f in results if f]
    print(f"{processes} processes x {rounds} rounds in {time.monotonic() - started:.1f} s: "
          f"{totals['calls']} calls, {totals['connects']} connects, {totals['cancels']} cancels, "
          f"{totals['dropped']} sessions ended by the server; {len(failures)} failed")
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
