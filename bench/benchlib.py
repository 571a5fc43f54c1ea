"""What the benchmark scripts share: the server from SONDREL_PG_*, an open driver session and an open psql
session that take turns, whole commands run alternately, and the table of medians, minima and ratios.

Fairness rules every script keeps:
  - both sides pay the same set-up, or neither does: statements are timed on sessions that are already open
    (the driver connected, psql logged in); whole processes are timed whole on both sides;
  - samples of the two sides alternate (A B, B A, A B, ...), so a change in the machine's speed during the run
    falls on both;
  - each figure is printed as median and minimum, with the ratio of each.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import fcntl

env = os.environ
PG = dict(host=env["SONDREL_PG_HOST"], port=int(env["SONDREL_PG_PORT"]), user=env.get("SONDREL_PG_USER", "postgres"),
          password=env.get("SONDREL_PG_PASSWORD", ""), database=env.get("SONDREL_PG_DATABASE", "postgres"))
F_SETPIPE_SZ = 1031
MARK = "--sondrel-bench-mark--"


def psql_env():
    e = dict(os.environ)
    e.update(PGHOST=PG["host"], PGPORT=str(PG["port"]), PGUSER=PG["user"], PGPASSWORD=PG["password"])
    return e


def psql(database, *args, stdin=None):
    """Runs psql once for set-up; stops at the first error."""
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database, *args], input=stdin, text=True,
                   env=psql_env(), check=True, stdout=subprocess.DEVNULL)


def fixture(database, build):
    """Builds the fixture database unless SONDREL_BENCH_KEEP=1 and it is already there (kept for the next run)."""
    keep = os.environ.get("SONDREL_BENCH_KEEP") == "1"
    if keep:
        found = subprocess.run(["psql", "-XAt", "-d", PG["database"], "-c",
                                f"SELECT 1 FROM pg_database WHERE datname = '{database}'"], env=psql_env(),
                               check=True, capture_output=True, text=True).stdout.strip()
        if found == "1":
            return lambda: None
    build()
    return (lambda: None) if keep else (lambda: psql(PG["database"], "-c", f"DROP DATABASE IF EXISTS {database}"))


def connect_request(database):
    return {"host": PG["host"], "port": PG["port"], "username": PG["user"], "password": PG["password"],
            "database": database, "sslMode": "prefer", "serverId": "bench"}


def _grow_pipe(fd):
    try:
        fcntl.fcntl(fd, F_SETPIPE_SZ, 1 << 20)  # large answers: fewer trips through the pipe
    except OSError:
        pass


class Driver:
    """One sondrel-driver process with an open session to `database` (server id "bench")."""

    def __init__(self, path, database):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.fd = self.proc.stdout.fileno()
        _grow_pipe(self.fd)
        self.buffer = bytearray(1 << 26)
        self.view = memoryview(self.buffer)
        self.next_id = 1
        connected = self.call("db_connect", {"request": connect_request(database)})[1]
        if not connected.get("success"):
            sys.exit(f"connect failed: {connected}")

    def _read_answer(self):
        """Reads one answer line into a buffer kept between calls: one request is out at a time, so the line
        ends where a read ends with a line break, and nothing is searched or copied while the clock runs."""
        n = 0
        while True:
            if n == len(self.buffer):
                self.view.release()  # a bytearray cannot grow while a view of it is out
                self.buffer.extend(bytes(len(self.buffer)))
                self.view = memoryview(self.buffer)
            got = os.readv(self.fd, [self.view[n:]])
            if got == 0:
                sys.exit("the driver ended early")
            n += got
            if self.buffer[n - 1] == 0x0A:
                return n - 1

    def call_raw(self, command, args):
        """(seconds from writing the request to reading the whole answer line, the line)"""
        request = (json.dumps({"id": self.next_id, "cmd": command, "args": args}) + "\n").encode()
        self.next_id += 1
        started = time.perf_counter()
        self.proc.stdin.write(request)
        end = self._read_answer()
        seconds = time.perf_counter() - started
        return seconds, bytes(self.view[:end])

    def call(self, command, args):
        """(seconds, the answer record); a rejection ends the benchmark."""
        seconds, line = self.call_raw(command, args)
        head = json.loads(line)
        if "ok" not in head:
            sys.exit(f"{command} failed: {head}")
        return seconds, head["ok"]

    def peak_kib(self):
        """The driver's peak resident set so far (the kernel's high-water mark of this program)."""
        with open(f"/proc/{self.proc.pid}/status") as status:
            return int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1))

    def close(self):
        """Ends the driver; its peak resident set in KiB."""
        peak = self.peak_kib()
        self.proc.stdin.close()
        self.proc.wait()
        return peak


class Psql:
    """One `psql -XAt` session to `database`: query output goes to /dev/null, and each statement is followed by
    an \\echo whose line on standard output marks its end. \\timing is on, so psql's own figure comes too."""

    def __init__(self, database):
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["psql", "-XAt", "-d", database, "-o", "/dev/null"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.errors, env=psql_env(), bufsize=0)
        self.out = self.proc.stdout
        self.proc.stdin.write(b"\\timing on\n")
        self.run("SELECT 1")  # logged in and answering

    def run(self, *statements):
        """(seconds from writing the statements to reading the mark after them, psql's \\timing seconds)"""
        script = "".join(f"{s};\n" for s in statements) + f"\\echo {MARK}\n"
        started = time.perf_counter()
        self.proc.stdin.write(script.encode())
        timing = 0.0
        while True:
            line = self.out.readline()
            if not line:
                sys.exit("psql ended early: " + self.error_text())
            if line.rstrip(b"\n") == MARK.encode():
                break
            found = re.match(rb"Time: ([0-9.]+) ms", line)
            if found:
                timing += float(found.group(1)) / 1e3
        return time.perf_counter() - started, timing

    def error_text(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()
        text = "\n".join(l for l in self.error_text().splitlines() if not l.startswith("Timing is"))
        if text.strip():
            sys.exit("psql reported: " + text)


def alternate(n, a, b):
    """Runs `a` and `b` n times each, taking turns (A B, B A, ...), after one unrecorded run of each.
    Returns the lists of what each returned."""
    a(), b()
    xs, ys = [], []
    for i in range(n):
        if i % 2 == 0:
            xs.append(a())
            ys.append(b())
        else:
            ys.append(b())
            xs.append(a())
    return xs, ys


def run_whole(argv, stdin_bytes=b"", env_extra=None):
    """Runs one whole command; (wall seconds from start to exit, peak KiB). Output is thrown away. The peak comes
    from /usr/bin/time, whose own start is paid by every command alike: a child forked from this interpreter
    would carry the interpreter's high-water mark."""
    e = dict(os.environ)
    e.update(env_extra or {})
    with tempfile.NamedTemporaryFile("r") as report:
        started = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report.name, *argv], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=e)
        proc.stdin.write(stdin_bytes)
        proc.stdin.close()
        proc.wait()
        seconds = time.perf_counter() - started
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} ended with {proc.returncode}")
        return seconds, int(report.read().split()[-1])


HEADER = (f"{'case':44} {'A median':>9} {'A min':>8} {'B median':>9} {'B min':>8} {'ratio med':>9} "
          f"{'ratio min':>9}  notes")


def row(label, a, b=None, note="", unit=1e3):
    """One table line: median and minimum of the samples `a` and `b` (seconds, shown in ms) and A/B of each;
    without `b`, A's figures alone."""
    am, an = statistics.median(a), min(a)
    if b is None:
        print(f"{label:44} {am * unit:9.2f} {an * unit:8.2f} {'':9} {'':8} {'':9} {'':9}  {note}", flush=True)
        return None
    bm, bn = statistics.median(b), min(b)
    print(f"{label:44} {am * unit:9.2f} {an * unit:8.2f} {bm * unit:9.2f} {bn * unit:8.2f} {am / bm:8.2f}x "
          f"{an / bn:8.2f}x  {note}", flush=True)
    return am / bm
