"""A raw JSON-lines client for an app-server child, for tests that drive the real agent CLI.

It starts the child with pipes, reads its standard output on a thread, and keeps every line sent
and received (in order) so a test can save the traffic as fixtures.
"""
import json
import os
import queue
import signal
import subprocess
import threading
import time


class AppServerClient:
    def __init__(self, argv, env=None, stderr=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr, env=env, start_new_session=True)
        self.lines = queue.Queue()
        self.traffic = []  # (direction, raw line) with direction "out" or "in"
        self.next_id = 1
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def send(self, message):
        line = json.dumps(message, separators=(",", ":"))
        self.traffic.append(("out", line))
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send({"id": rid, "method": method, "params": params})
        return rid

    def read(self, timeout):
        """The next message, or raises TimeoutError / EOFError."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"no line from the app-server within {timeout} s")
        if line is None:
            raise EOFError("the app-server closed its output")
        self.traffic.append(("in", line))
        return json.loads(line)

    def read_until(self, predicate, timeout, on_message=None):
        """Reads until predicate(message) holds; returns every message read, the match last."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("gave up waiting; read: " + ", ".join(
                    str(m.get("method", m.get("id"))) for m in seen))
            message = self.read(left)
            seen.append(message)
            if on_message:
                on_message(message)
            if predicate(message):
                return seen

    def reply(self, request_id, result):
        self.send({"id": request_id, "result": result})

    def close(self, grace=10.0):
        """Closes stdin, sends one SIGTERM, and kills the child's whole group if it lingers."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(grace)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.reader.join(5)
        return self.proc.returncode
