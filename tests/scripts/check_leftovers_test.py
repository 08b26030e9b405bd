#!/usr/bin/python3
"""The leftover check (scripts/check-leftovers.sh) run from two copies of the checkout side by
side, as on a machine where several checkouts run their suites at once: a process counts for the
checkout whose path its command line names or whose KESTRIN_SOURCE_DIR it inherited, and only for
that one, whatever its name."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KESTRIN_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
CHECK = os.path.join(SOURCE, "scripts", "check-leftovers.sh")

# Stand-ins for what a test leaves running, by checkout: name, how it names its checkout, and its
# command line's first word ({root} is the checkout's folder).
PROCESSES = [
    ("fixture that inherited the checkout's environment", "environment", "kestrin-fixture-sleeper"),
    ("fixture started from the checkout's path", "command line", "{root}/tests/fixtures/kestrin-fixture-sleeper"),
    ("build binary of the checkout", "command line", "{root}/build/tests/kestrin_tests"),
]


class CheckLeftovers(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="kestrin-leftovers-"))
        self.roots = {}
        for checkout in ("a", "b"):
            root = os.path.join(self.dir, checkout)
            os.makedirs(os.path.join(root, "scripts"))
            shutil.copy(CHECK, os.path.join(root, "scripts", "check-leftovers.sh"))
            self.roots[checkout] = root
        self.children = []

    def tearDown(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, checkout, how, first_word):
        """A sleeping process of CHECKOUT, named by FIRST_WORD; returns its pid once it runs as such."""
        env = {"PATH": "/usr/bin:/bin"}
        if how == "environment":
            env["KESTRIN_SOURCE_DIR"] = self.roots[checkout]
        argv0 = first_word.format(root=self.roots[checkout])
        child = subprocess.Popen([argv0, "300"], executable="/bin/sleep", env=env, cwd="/",
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.children.append(child)
        # Until its exec it is a copy of this test, under this test's name.
        while True:
            with open(f"/proc/{child.pid}/cmdline", "rb") as f:
                if f.read().split(b"\0")[0] == argv0.encode():
                    return child.pid
            self.assertIsNone(child.poll(), f"{argv0} ended")
            time.sleep(0.01)

    def check(self, checkout):
        """The check of CHECKOUT at once: its exit status and the pids it lists."""
        done = subprocess.run(["bash", os.path.join(self.roots[checkout], "scripts", "check-leftovers.sh"),
                               "--settle", "0"], capture_output=True, text=True, timeout=60)
        listed = {int(line.split()[0]) for line in done.stderr.splitlines()[1:] if line.strip()}
        return done.returncode, listed, done.stderr

    def test_each_checkout_counts_only_its_own_processes(self):
        pids = {"a": {}, "b": {}}
        for checkout in pids:
            for name, how, first_word in PROCESSES:
                pids[checkout][self.start(checkout, how, first_word)] = name
        for checkout, other in (("a", "b"), ("b", "a")):
            with self.subTest(checkout=checkout):
                status, listed, report = self.check(checkout)
                self.assertEqual(status, 1, report)
                for pid, name in pids[checkout].items():
                    self.assertIn(pid, listed, f"its own {name} is not listed:\n{report}")
                for pid, name in pids[other].items():
                    self.assertNotIn(pid, listed, f"the other checkout's {name} is listed:\n{report}")

        # Once its own are gone, a checkout passes while the other's still run.
        for child in self.children:
            if child.pid in pids["a"]:
                child.send_signal(signal.SIGKILL)
                child.wait()
        status, listed, report = self.check("a")
        self.assertEqual((status, listed), (0, set()), report)
        status, listed, report = self.check("b")
        self.assertEqual((status, listed), (1, set(pids["b"])), report)


if __name__ == "__main__":
    sys.exit(unittest.main())
