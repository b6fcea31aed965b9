"""The real program inside a desktop session, for the scripts that drive it: a
stand-in tray watcher on the session bus and the program with its timing marks
read from standard error. Used by scripts/e2e-forms and scripts/bench_app.py."""
import os
import re
import signal
import subprocess
import threading
import time

WATCHER = "org.kde.StatusNotifierWatcher"


class Failure(RuntimeError):
    pass


def run(*args, check=True, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, check=check, **kw)


def now_us():
    return time.time_ns() // 1000


def wait_for(what, probe, timeout=30, every=0.5):
    deadline = time.time() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.time() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(every)


def start_watcher():
    """A StatusNotifierWatcher with a host that accepts every item, so the program's tray item registers."""
    mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", WATCHER, "/StatusNotifierWatcher",
                             WATCHER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the tray watcher", lambda: run("gdbus", "introspect", "--session", "-d", WATCHER, "-o",
                                             "/StatusNotifierWatcher", check=False).returncode == 0, 10, 0.05)
    run("gdbus", "call", "--session", "-d", WATCHER, "-o", "/StatusNotifierWatcher", "-m",
        "org.freedesktop.DBus.Mock.AddMethod", WATCHER, "RegisterStatusNotifierItem", "s", "", "")
    # and says a host shows what it takes, as a desktop's panel does
    run("gdbus", "call", "--session", "-d", WATCHER, "-o", "/StatusNotifierWatcher", "-m",
        "org.freedesktop.DBus.Mock.AddProperty", WATCHER, "IsStatusNotifierHostRegistered", "<true>")
    return mock


class App:
    """The program with its timing marks ("timing NAME MICROSECONDS" lines on standard
    error); the rest of standard error and all of standard output go to `log_path`."""

    def __init__(self, exe, log_path, env=None, append=False):
        self.log_path = log_path
        self.marks = []  # (name, microseconds)
        self.cond = threading.Condition()
        self.log = open(log_path, "a" if append else "w")
        self.started = now_us()
        self.proc = subprocess.Popen([exe], env=dict(env if env is not None else os.environ, QV_TIMING="1"),
                                     stdout=self.log, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            m = re.match(r"timing (\S+) (\d+)$", line.strip())
            with self.cond:
                if m:
                    self.marks.append((m.group(1), int(m.group(2))))
                    self.cond.notify_all()
                else:
                    self.log.write(line)
                    self.log.flush()

    def count(self, name):
        with self.cond:
            return sum(1 for n, _ in self.marks if n == name)

    def _until(self, name, found, timeout):
        deadline = time.time() + timeout
        with self.cond:
            while True:
                value = found()
                if value is not None:
                    return value
                left = deadline - time.time()
                if left <= 0 or self.proc.poll() is not None:
                    self.missing(name)
                    seen = " ".join(n for n, _ in self.marks)
                    raise Failure(f"no mark {name}; marks so far: {seen} (see {self.log_path})")
                self.cond.wait(left)

    def wait(self, name, after=0, timeout=180):
        """The time of the first mark `name` later than `after` (microseconds)."""
        return self._until(name, lambda: next((t for n, t in self.marks if n == name and t > after), None), timeout)

    def wait_more(self, name, more_than, timeout=60):
        """Until the mark `name` has been seen more than `more_than` times."""
        self._until(name, lambda: True if sum(1 for n, _ in self.marks if n == name) > more_than else None, timeout)

    def missing(self, name):
        """Called before a wait gives up."""

    def activate(self):
        """What a click on the tray icon near the screen's bottom-right corner does."""
        run("gdbus", "call", "--session", "-d", f"org.kde.StatusNotifierItem-{self.proc.pid}-1", "-o",
            "/StatusNotifierItem", "-m", "org.kde.StatusNotifierItem.Activate", "1200", "790")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
