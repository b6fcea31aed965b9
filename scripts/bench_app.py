#!/usr/bin/python3
"""Measures the real program inside a desktop session (private bus, keyring,
Xvfb) against the loopback Redmine: start-up, the popover's first frame (the
first show after start apart from later ones), memory of every process, idle
wake-ups of every process (with perf: short-lived threads included) and one
sync round over 250 tickets, each beside its goal. Called by scripts/bench-app,
which builds, sets up the server and the session.

    bench_app.py EXE URL KEY RUNS OUT
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True  # no cache left beside the scripts
import qv_desktop  # noqa: E402
from qv_desktop import now_us, start_watcher  # noqa: E402

EXE, URL, KEY, RUNS, OUT = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
IDLE_SECONDS = 60
SETTLE_SECONDS = 10
SHOWS = 10
PERF = False  # whether perf counts the wake-ups; set by main


class App(qv_desktop.App):
    """The program on the bench's own home."""

    def __init__(self, home):
        env = dict(os.environ, HOME=home)
        for var in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env.pop(var, None)
        super().__init__(EXE, os.path.join(OUT, "app.log"), env, append=True)

    def missing(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(OUT, f"no-{name}.png")])


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            children = open(f"/proc/{p}/task/{p}/children").read().split()
        except OSError:
            children = []
        todo.extend(int(c) for c in children)
    return out


def pss_mb(pid):
    """PSS of each process of the program (the program, the web and network processes), MB."""
    parts = {}
    for p in descendants(pid):
        try:
            name = open(f"/proc/{p}/comm").read().strip()
            rollup = open(f"/proc/{p}/smaps_rollup").read()
        except OSError:
            continue
        kb = int(re.search(r"^Pss:\s+(\d+) kB", rollup, re.M).group(1))
        parts[name] = parts.get(name, 0) + kb / 1024
    return parts


def top_mappings(pid, path, count=15):
    """The mappings of each process of the program that hold the most PSS, for
    finding what the memory is."""
    with open(path, "w") as out:
        for p in descendants(pid):
            try:
                name = open(f"/proc/{p}/comm").read().strip()
                text = open(f"/proc/{p}/smaps").read()
            except OSError:
                continue
            sizes, current = {}, None
            for line in text.splitlines():
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    fields = line.split(None, 5)
                    current = fields[5] if len(fields) > 5 else "[anon]"
                elif line.startswith("Pss:") and current is not None:
                    sizes[current] = sizes.get(current, 0) + int(line.split()[1])
            out.write(f"== {name} ({p})\n")
            for where, kb in sorted(sizes.items(), key=lambda kv: -kv[1])[:count]:
                out.write(f"{kb / 1024:8.1f} MB  {where}\n")


def switches(pid):
    """Context switches so far of each living thread of one process: {tid: (name, count)}."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            status = open(f"/proc/{pid}/task/{tid}/status").read()
        except OSError:
            continue
        name = re.search(r"^Name:\s+(.*)$", status, re.M).group(1)
        n = sum(int(x) for x in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)", status, re.M))
        out[tid] = (name, n)
    return out


def perf_works():
    return shutil.which("perf") is not None and subprocess.run(
        ["perf", "stat", "-x,", "-e", "context-switches", "--", "true"], capture_output=True).returncode == 0


def idle_wakeups(pid, seconds):
    """The context switches of each process of the program (by name) over `seconds`, and
    those of each living thread ("process/thread"). perf counts every thread, the short-lived
    ones included; without it only the threads alive at both ends are seen."""
    procs = {p: open(f"/proc/{p}/comm").read().strip() for p in descendants(pid)}
    first = {p: switches(p) for p in procs}
    counters = {}
    if PERF:
        counters = {p: subprocess.Popen(["perf", "stat", "-x,", "-e", "context-switches", "-p", str(p), "--",
                                         "sleep", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True) for p in procs}
        for c in counters.values():
            c.wait()
    else:
        time.sleep(seconds)
    per_process, per_thread = {}, {}
    for p, name in procs.items():
        last = switches(p) if os.path.exists(f"/proc/{p}") else {}
        seen = 0
        for tid, (thread, n) in last.items():
            d = n - first[p].get(tid, (thread, 0))[1]
            seen += d
            key = f"{name}/{thread}"
            per_thread[key] = per_thread.get(key, 0) + d
        if PERF:
            text = counters[p].stderr.read()
            m = re.search(r"^(\d+|<not counted>),[^,]*,context-switches", text, re.M)
            if not m:
                raise RuntimeError(f"perf gave no count for {name}: {text}")
            # a process that never ran in the window is "not counted"
            seen = int(m.group(1)) if m.group(1).isdigit() else 0
        per_process[name] = per_process.get(name, 0) + seen
    return per_process, per_thread


def server_seconds(path):
    req = urllib.request.Request(URL + "/" + path, headers={"X-Redmine-API-Key": KEY})
    with urllib.request.urlopen(req) as r:
        body = r.read()
        return float(r.headers.get("X-Runtime", "0")), body


def listing_seconds(path):
    total, offset = 0.0, 0
    while True:
        t, body = server_seconds(f"{path}&offset={offset}")
        total += t
        page = json.loads(body)
        if offset + 100 >= page.get("total_count", 0):
            return total
        offset += 100


def replay_round(store_path):
    """The server's own time for the requests of a round that fetched every
    stored ticket: the lists, the projects, each ticket with its journals."""
    store = json.load(open(store_path))
    total = 0.0
    for q in ("assigned_to_id=me&status_id=open", "author_id=me&status_id=open", "watcher_id=me&status_id=open"):
        total += listing_seconds(f"issues.json?set_filter=1&{q}&limit=100")
    total += listing_seconds("projects.json?set_filter=1&limit=100")
    for issue in store.get("issues", {}):
        total += server_seconds(f"issues/{issue}.json?include=journals,attachments,relations,children")[0]
    return total, len(store.get("issues", {}))


def connect(home):
    """Binds a fresh home to the server through the connect screen, as a user would."""
    app = App(home)
    app.wait("page-loaded")
    app.wait("tray-registered")
    time.sleep(1)
    app.activate()
    app.wait("popover-painted")
    time.sleep(1)
    win = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Brimwick"], capture_output=True,
                         text=True).stdout.split()
    if win:
        subprocess.run(["xdotool", "windowfocus", "--sync", win[0]], capture_output=True)
    subprocess.run(["xdotool", "type", "--delay", "20", URL], check=True)
    subprocess.run(["xdotool", "key", "Tab", "Tab"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", KEY], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    app.wait("sync-done", timeout=120)
    app.stop()


def store_file(home):
    for root, _, files in os.walk(home):
        if "store.json" in files and "brimwick" in root.lower():
            return os.path.join(root, "store.json")
    for root, _, files in os.walk(home):
        if "store.json" in files:
            return os.path.join(root, "store.json")
    raise RuntimeError("no store.json under the bench home")


def one_run(home, store):
    os.remove(store)  # every run fetches the whole queue anew
    app = App(home)
    try:
        tray = app.wait("tray-registered") - app.started
        page = app.wait("page-loaded") - app.started
        start = app.wait("sync-start")
        done = app.wait("sync-done", after=start, timeout=300)
        round_s = (done - start) / 1e6
        time.sleep(2)
        pss_after_sync = pss_mb(app.proc.pid)
        top_mappings(app.proc.pid, os.path.join(OUT, "mappings.txt"))

        paints = []
        for _ in range(SHOWS):
            before = now_us()
            app.activate()
            shown = app.wait("activate", after=before)
            painted = app.wait("popover-painted", after=shown)
            paints.append((painted - shown) / 1000)
            time.sleep(0.5)
            app.activate()  # the second click hides it
            time.sleep(0.5)
        # the page's engine keeps drawing for a few seconds after a hide: that
        # tail is counted apart, and the idle window starts once it is over
        syncs = app.count("sync-done")
        settling, _ = idle_wakeups(app.proc.pid, SETTLE_SECONDS)
        pss_after_shows = pss_mb(app.proc.pid)
        wakeups, per_thread = idle_wakeups(app.proc.pid, IDLE_SECONDS)
        if app.count("sync-done") != syncs:
            raise RuntimeError("a sync round fell into the idle window")
    finally:
        app.stop()
    server_s, tickets = replay_round(store)
    return {
        "tray_ms": tray / 1000, "page_ms": page / 1000, "first_paint_ms": paints[0],
        "paint_ms": statistics.median(paints[1:]), "paint_max_ms": max(paints[1:]), "pss_sync": pss_after_sync,
        "pss_shows": pss_after_shows, "settling": settling, "wakeups": wakeups, "threads": per_thread, "round_s": round_s, "server_s": server_s,
        "tickets": tickets,
    }


def figure(label, values, unit, goal, fmt="{:.0f}", lower=True):
    """One line of the summary: median (min/max) of the runs beside the goal."""
    med = statistics.median(values)
    text = f"{fmt.format(med)} ({fmt.format(min(values))}/{fmt.format(max(values))})"
    verdict = ""
    if goal is not None:
        verdict = "met" if (med <= goal if lower else med >= goal) else "NOT met"
        goal = f"<= {fmt.format(goal)} {unit}"
    print(f"{label:<44} {text:>22} {unit:<3} {goal or '':>12} {verdict}")


def main():
    global PERF
    os.makedirs(OUT, exist_ok=True)
    PERF = perf_works()
    if not PERF:
        print("perf is missing or not allowed: wake-ups count only threads alive at both ends", flush=True)
    mock = start_watcher()
    home = tempfile.mkdtemp(prefix="qv-bench-home-")
    try:
        connect(home)
        store = store_file(home)
        runs = []
        for n in range(RUNS):
            r = one_run(home, store)
            runs.append(r)
            print(f"run {n + 1}: tray {r['tray_ms']:.0f} ms, page {r['page_ms']:.0f} ms, "
                  f"first show {r['first_paint_ms']:.1f} ms, later {r['paint_ms']:.1f} ms (max {r['paint_max_ms']:.1f}), "
                  f"PSS {sum(r['pss_sync'].values()):.1f}/{sum(r['pss_shows'].values()):.1f} MB, "
                  f"wake-ups {sum(r['wakeups'].values())} {r['wakeups']} (settling {sum(r['settling'].values())}), "
                  f"round {r['round_s']:.2f} s vs server {r['server_s']:.2f} s ({r['tickets']} tickets)", flush=True)
        json.dump(runs, open(os.path.join(OUT, "runs.json"), "w"), indent=1)
        col = lambda f: [f(r) for r in runs]
        med = lambda f: statistics.median(col(f))
        print()
        print(f"{'figure':<44} {'median (min/max)':>22} {'':<3} {'goal':>12}")
        figure("start to tray item registered", col(lambda r: r["tray_ms"]), "ms", 300)
        figure("start to page loaded (hidden)", col(lambda r: r["page_ms"]), "ms", None)
        figure("Activate to first frame, first show", col(lambda r: r["first_paint_ms"]), "ms", 100, "{:.1f}")
        figure(f"Activate to first frame, later {SHOWS - 1} shows", col(lambda r: r["paint_ms"]), "ms", 100, "{:.1f}")
        for label, key, goal in (("PSS hidden after one sync round", "pss_sync", 200),
                                 ("PSS hidden after 10 shows and hides", "pss_shows", None)):
            figure(label, col(lambda r: sum(r[key].values())), "MB", goal, "{:.1f}")
            for n in sorted({n for r in runs for n in r[key]}):
                print(f"  {n:<42} {med(lambda r: r[key].get(n, 0)):22.1f} MB")
        how = "all threads" if PERF else "living threads only"
        figure(f"context switches, {SETTLE_SECONDS} s after the last hide", col(lambda r: sum(r["settling"].values())), "",
               None)
        # the loops' own deadlines: each loop wakes once a minute at most while idle
        figure(f"context switches, {IDLE_SECONDS} s hidden ({how})", col(lambda r: sum(r["wakeups"].values())), "", 6)
        for n in sorted({n for r in runs for n in r["wakeups"]}):
            print(f"  process {n:<34} {med(lambda r: r['wakeups'].get(n, 0)):22.0f}")
        for n in sorted({n for r in runs for n in r["threads"]}):
            if med(lambda r: r["threads"].get(n, 0)) > 0:
                print(f"    thread {n:<31} {med(lambda r: r['threads'].get(n, 0)):22.0f}")
        figure(f"sync round over {runs[0]['tickets']} tickets", col(lambda r: r["round_s"]), "s", None, "{:.2f}")
        figure("  the server's own time for its requests", col(lambda r: r["server_s"]), "s", None, "{:.2f}")
        figure("  round / server", col(lambda r: r["round_s"] / r["server_s"]), "", 1.05, "{:.3f}")
    finally:
        mock.terminate()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
