#!/usr/bin/env python3
"""Held-file trial: the real kernel crawls a local site while another
connection holds one of its database files, as a database viewer or a backup
reading them would.

The site has 5,000 pages, 20 links each, one page in ten a 404. The kernel
crawls it from one search URL (or more) at 0.1 s. 5 s after the crawl's first
request another connection (this script, through Python's sqlite3 module)
runs BEGIN and a SELECT that reads one row of a file, keeps the transaction
open for 15 s (--hold) and ends it; the crawl goes on 10 s more, then the
kernel is stopped through its command row. With --stop-at S the stop is
written S seconds into the hold instead, as the GUI's Deactivate would. Cases:
- none: no lock, the baseline;
- parsed, pool, broken: a reader on the parsed URL, visited URL or broken
  URL file;
- parsed-writer: a writer (BEGIN IMMEDIATE) on the parsed URL file;
- parsed-exclusive, pool-exclusive, broken-exclusive: an exclusive holder
  (BEGIN EXCLUSIVE, as a VACUUM or a large write) of one of the three files,
  which keeps other connections from even reading the schema.

Per run:
- marked without outcome: URLs the pool holds as visited whose page and
  broken record are both missing; "pages" are those the site answered with a
  page (the others were 404s): such a URL is never requested again;
- pages missing links: stored pages some of whose links are not in the pool;
- repeat requests: requests of a URL that was requested before; "added" is
  that less the baseline's share of repeats in as many requests (several
  crawlers take the same head of the pool at the same tick);
- requests while held: from 6 s after the lock began (one busy wait and a
  request) to its end; for the baseline, in the same window of time;
- longest stall: the kernel runs under strace, which logs the poll and ppoll
  calls of its event-loop thread with their durations; a stall is the time
  between the return of one wait for events and the start of the next, so it
  covers every handler and busy wait on that thread;
- control tick late: the longest gap between two opens of the command file
  by the 2500 ms control tick, less 2500 ms: how long a timer waited, also
  over stalls that follow each other with the loop only briefly between
  them; it misses up to an interval of a stall that begins after a tick;
- resume: from the end of the lock to the next request the site sees;
- stop answered: with --stop-at, from the deletion of the command row to the
  end of the kernel process.

The baseline runs first; each run prints its row of the table at once.
Needs strace (apt-get install strace).

Usage: trawlmere_bench_held_file.py path/to/trawlmere-kernel [runs] [search-urls]
                                    [case,case,...] [--hold S] [--stop-at S]
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from trawlmere_bench_hostile import Recorder, database, healthy_page, start_healthy, \
    start_kernel, url_hash

SITE_PAGES = 5000
START = 5.0
HOLD = 15.0
AFTER = 10.0
HELD_GRACE = 6.0
CONTROL_TICK = 2.5
# How long a stop written during the lock is awaited.
STOP_WAIT = 120.0
CASES = {
    "none": None,
    "parsed": ("trawlmere_parsed_urls.db", "BEGIN"),
    "pool": ("trawlmere_visited_urls.db", "BEGIN"),
    "broken": ("trawlmere_broken_urls.db", "BEGIN"),
    "parsed-writer": ("trawlmere_parsed_urls.db", "BEGIN IMMEDIATE"),
    "parsed-exclusive": ("trawlmere_parsed_urls.db", "BEGIN EXCLUSIVE"),
    "pool-exclusive": ("trawlmere_visited_urls.db", "BEGIN EXCLUSIVE"),
    "broken-exclusive": ("trawlmere_broken_urls.db", "BEGIN EXCLUSIVE"),
}
LINK = re.compile(rb'href="(/p\d+\.html)"')
POLL = re.compile(r"^(\d+\.\d+) p?poll\(.*<(\d+\.\d+)>$")
COMMAND_OPEN = re.compile(r'^(\d+\.\d+) openat\(.*trawlmere_kernel_command\.db"')


def page(n):
    return None if n % 10 == 7 else healthy_page(n, SITE_PAGES)


def path_number(url):
    return int(url.rsplit(b"/p", 1)[1][:-5])


def as_bytes(value):
    return value.encode() if isinstance(value, str) else bytes(value)


def urls(home, name, condition="1"):
    with database(home, name) as c:
        return {as_bytes(row[0]) for row in c.execute(
            "SELECT url FROM %s WHERE %s" % (name[:-3], condition))}


def outcomes(home, base):
    """URLs marked without their outcome (all, and those the site answered
    with a page), and stored pages some of whose links the pool lacks."""
    pool = urls(home, "trawlmere_visited_urls.db")
    parsed = urls(home, "trawlmere_parsed_urls.db")
    lost = (urls(home, "trawlmere_visited_urls.db", "visited = 1") - parsed -
            urls(home, "trawlmere_broken_urls.db"))
    missing_links = sum(1 for u in parsed if any(
        base + link not in pool for link in LINK.findall(page(path_number(u)) or b"")))
    return len(lost), sum(1 for u in lost if page(path_number(u))), missing_links


def longest_stall(trace):
    """Longest time the event-loop thread spent outside its waits for events,
    and the longest gap between two control ticks less their interval."""
    stall, wait_end, opens = 0.0, None, []
    with open(trace) as f:
        for line in f:
            poll = POLL.match(line)
            if poll:
                start = float(poll.group(1))
                if wait_end is not None:
                    stall = max(stall, start - wait_end)
                wait_end = start + float(poll.group(2))
                continue
            tick = COMMAND_OPEN.match(line)
            if tick:
                opens.append(float(tick.group(1)))
    late = max((b - a for a, b in zip(opens, opens[1:])), default=0.0) - CONTROL_TICK
    return stall, late


def kill(tracer, kernel_pid):
    """Ends the traced kernel, then its tracer, where they still run."""
    if tracer.poll() is None:
        try:
            os.kill(kernel_pid, signal.SIGKILL)
        except (OSError, TypeError):
            pass
        tracer.kill()
        tracer.wait()


def hold(home, case, seconds, meanwhile):
    """Holds the case's file (none for the baseline) for seconds, calling
    meanwhile with the time the lock began; returns when the lock began and
    when it ended."""
    if not CASES[case]:
        held = time.monotonic()
        meanwhile(held)
        time.sleep(max(0.0, held + seconds - time.monotonic()))
        return held, time.monotonic()
    name, begin = CASES[case]
    with database(home, name) as c:
        c.execute(begin)
        c.execute("SELECT * FROM %s LIMIT 1" % name[:-3]).fetchone()
        held = time.monotonic()
        meanwhile(held)
        time.sleep(max(0.0, held + seconds - time.monotonic()))
        c.execute("ROLLBACK")
        return held, time.monotonic()


def stop(home):
    """Deletes the kernel's command row, as the GUI's Deactivate does; returns
    when."""
    with database(home, "trawlmere_kernel_command.db") as c:
        c.execute("DELETE FROM trawlmere_kernel_command")
    return time.monotonic()


def run(kernel_path, case, search_urls, site, recorder, seconds, stop_at):
    home = tempfile.mkdtemp(prefix="trawlmere-held-file-")
    trace = os.path.join(home, "trace")
    tracer, kernel_pid = None, None
    try:
        tracer = start_kernel(kernel_path, home, [
            "strace", "-f", "-ff", "--seccomp-bpf", "-ttt", "-T", "-qq", "-e",
            "trace=poll,ppoll,openat", "-o", trace])
        with open("/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)) as f:
            kernel_pid = int(f.read().split()[0])

        base = b"http://127.0.0.1:%d" % site.server_address[1]
        with database(home, "trawlmere_search_urls.db") as c:
            for i in range(search_urls):
                url = "%s/p%d.html" % (base.decode(), i * SITE_PAGES // search_urls)
                c.execute("INSERT INTO trawlmere_search_urls(request_interval, url, url_hash) "
                          "VALUES(0.1, ?, ?)", (url.encode(), url_hash(url)))

        since = time.monotonic()
        while not recorder.between(since, time.monotonic()):
            if time.monotonic() - since > 10:
                raise RuntimeError("the kernel made no request in 10 s")
            time.sleep(0.01)
        crawl_start = recorder.between(since, time.monotonic())[0]

        stopped = {}

        def stop_while_held(held):
            time.sleep(max(0.0, held + stop_at - time.monotonic()))
            stopped["written"] = stop(home)
            try:
                tracer.wait(STOP_WAIT)
                stopped["answered"] = time.monotonic() - stopped["written"]
            except subprocess.TimeoutExpired:
                pass

        # The stop is written and awaited beside the lock, which lasts its time
        # whenever the kernel ends.
        stopper = None

        def meanwhile(held):
            nonlocal stopper
            if stop_at is not None:
                stopper = threading.Thread(target=stop_while_held, args=(held,))
                stopper.start()

        time.sleep(max(0.0, crawl_start + START - time.monotonic()))
        held, released = hold(home, case, seconds, meanwhile)
        if stop_at is not None:
            stopper.join()
            end = stopped["written"]
        else:
            time.sleep(AFTER)
            end = stop(home)
        try:
            tracer.wait(15)
        except subprocess.TimeoutExpired:
            pass

        paths = recorder.paths_between(crawl_start, end)
        resumed = recorder.between(released, end)
        stall, late = longest_stall("%s.%d" % (trace, kernel_pid))
        return {"requests": len(paths), "repeats": len(paths) - len(set(paths)),
                "outcomes": outcomes(home, base),
                "held": len(recorder.between(held + HELD_GRACE, released)),
                "stall": stall, "late": late,
                "resume": resumed[0] - released if resumed else float("nan"),
                "stop": stopped.get("answered", float("nan"))}
    finally:
        if tracer:
            kill(tracer, kernel_pid)
        shutil.rmtree(home, ignore_errors=True)


def main():
    if not shutil.which("strace"):
        sys.exit("strace is missing: apt-get install strace")
    parser = argparse.ArgumentParser()
    parser.add_argument("kernel")
    parser.add_argument("runs", nargs="?", type=int, default=4)
    parser.add_argument("search_urls", nargs="?", type=int, default=1)
    parser.add_argument("cases", nargs="?", default=",".join(CASES))
    parser.add_argument("--hold", type=float, default=HOLD, help="seconds the lock lasts")
    parser.add_argument("--stop-at", type=float, default=None,
                        help="seconds into the hold at which the stop is written")
    args = parser.parse_args()
    kernel_path = os.path.abspath(args.kernel)
    runs, search_urls, names = args.runs, args.search_urls, args.cases.split(",")
    # Ends the run through its clean-up, which stops the kernel and removes its home.
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: sys.exit(1))
    recorder = Recorder()
    site = start_healthy(recorder, page, 0.02)
    after = ("the stop written %g s into it" % args.stop_at if args.stop_at is not None
             else "then %g s more" % AFTER)
    print("%s: %d search URL(s) at 0.1 s, %d pages (1 in 10 a 404); lock from %g s into the "
          "crawl for %g s, %s; %d cores"
          % (kernel_path, search_urls, SITE_PAGES, START, args.hold, after, os.cpu_count()),
          flush=True)
    print("| case | run | requests | marked without outcome | of them pages | pages missing "
          "links | repeat requests | added by the lock | requests while held | longest stall | "
          "control tick late | resume | stop answered |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    baseline = [0, 0]  # repeats, requests
    for name in ["none"] + [n for n in names if n != "none"]:
        for n in range(1, runs + 1):
            r = run(kernel_path, name, search_urls, site, recorder, args.hold, args.stop_at)
            if name == "none":
                baseline = [baseline[0] + r["repeats"], baseline[1] + r["requests"]]
            added = "%+d" % round(r["repeats"] - baseline[0] / max(1, baseline[1]) * r["requests"])
            print("| %s | %d | %d | %d | %d | %d | %d | %s | %d | %.2f s | %.2f s | %.2f s | "
                  "%.2f s |"
                  % ((name, n, r["requests"]) + r["outcomes"] +
                     (r["repeats"], added if name != "none" else "", r["held"], r["stall"],
                      r["late"], r["resume"], r["stop"])), flush=True)


if __name__ == "__main__":
    main()
