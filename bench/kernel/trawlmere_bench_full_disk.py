#!/usr/bin/env python3
"""Full-disk trial: the real kernel crawls a local site with its home on a small
tmpfs that the crawl itself fills, as a user's nearly full disk would be.

Each run mounts a fresh tmpfs (root only), holding the home and a filler file,
adds 10 search URLs of a generated site (40 KB pages, 20 links each) at 0.1 s,
and lets the kernel crawl until fewer than 64 KiB are free, or less than 1 MiB
with no change for 3 s. Then it counts the
requests of the next 10 s (the full window), deletes the filler (space
returns) and counts the requests of 10 s more. At the end it counts the URLs
that the pool holds as fetched without their page or broken record being
stored: such a URL is never requested again, so its page is lost.

Usage: trawlmere_bench_full_disk.py path/to/trawlmere-kernel [runs] [size-MiB]
"""

import os
import random
import subprocess
import sys
import tempfile
import time

from trawlmere_bench_hostile import Recorder, database, start_healthy, start_kernel, url_hash

SITE_PAGES = 100000
SEARCH_URLS = 10
WINDOW = 10.0
FILLER_BYTES = 2 << 20


def page(n):
    rnd = random.Random(n)
    links = "".join('<a href="/p%d.html">page %d</a>\n' % (m, m)
                    for m in (rnd.randrange(SITE_PAGES) for _ in range(20)))
    text = ("lorem ipsum dolor sit amet %d " % n) * 1300
    return ("<html><head><title>Page %d</title></head><body><p>%s</p>%s</body></html>"
            % (n, text[:40000], links)).encode()


def free_bytes(path):
    s = os.statvfs(path)
    return s.f_bavail * s.f_frsize


def lost_urls(home):
    """Pool URLs marked fetched whose page and broken record are both missing."""
    with database(home, "trawlmere_visited_urls.db") as c:
        c.execute("ATTACH ? AS p", (os.path.join(home, "trawlmere_parsed_urls.db"),))
        c.execute("ATTACH ? AS b", (os.path.join(home, "trawlmere_broken_urls.db"),))
        lost, fetched = c.execute(
            "SELECT SUM(NOT EXISTS (SELECT 1 FROM p.trawlmere_parsed_urls WHERE url = v.url) "
            "AND NOT EXISTS (SELECT 1 FROM b.trawlmere_broken_urls WHERE url = v.url)), "
            "COUNT(*) FROM trawlmere_visited_urls v WHERE visited = 1").fetchone()
    return lost or 0, fetched


def run(kernel_path, size_mib, site, recorder):
    mount = tempfile.mkdtemp(prefix="trawlmere-full-disk-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % size_mib, "tmpfs", mount],
                   check=True)
    kernel = None
    try:
        home = os.path.join(mount, "home")
        os.mkdir(home)
        filler = os.path.join(mount, "filler")
        with open(filler, "wb") as f:
            f.write(b"\0" * FILLER_BYTES)

        kernel = start_kernel(kernel_path, home)

        port = site.server_address[1]
        with database(home, "trawlmere_search_urls.db") as c:
            for i in range(SEARCH_URLS):
                url = "http://127.0.0.1:%d/p%d.html" % (port, i * 1000)
                c.execute("INSERT INTO trawlmere_search_urls(request_interval, url, url_hash) "
                          "VALUES(0.1, ?, ?)", (url.encode(), url_hash(url)))

        # Full: fewer than 64 KiB free, or less than 1 MiB and no change for 3 s.
        deadline = time.monotonic() + 300
        last, since = free_bytes(mount), time.monotonic()
        while time.monotonic() < deadline:
            free = free_bytes(mount)
            if free != last:
                last, since = free, time.monotonic()
            if free < 64 * 1024 or (free < (1 << 20) and time.monotonic() - since >= 3):
                break
            time.sleep(0.05)
        full_free = free_bytes(mount)
        start = time.monotonic()
        time.sleep(WINDOW)
        full_requests = len(recorder.between(start, time.monotonic()))
        lost_full = lost_urls(home)[0]

        os.remove(filler)
        start = time.monotonic()
        time.sleep(WINDOW)
        resumed_requests = len(recorder.between(start, time.monotonic()))

        kernel.terminate()
        try:
            kernel.wait(15)
        except subprocess.TimeoutExpired:
            kernel.kill()
            kernel.wait()
        lost_end, fetched = lost_urls(home)
        return full_free, full_requests, lost_full, resumed_requests, lost_end, fetched
    finally:
        if kernel and kernel.poll() is None:
            kernel.kill()
            kernel.wait()
        subprocess.run(["umount", mount], check=False)
        os.rmdir(mount)


def main():
    kernel_path = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    size_mib = int(sys.argv[3]) if len(sys.argv) > 3 else 32
    recorder = Recorder()
    site = start_healthy(recorder, page, 0)
    print("%d MiB tmpfs, %d search URLs at 0.1 s, %g s windows; %d cores"
          % (size_mib, SEARCH_URLS, WINDOW, os.cpu_count()), flush=True)
    print("| run | free when full | requests while full | lost then | "
          "requests once space returned | lost at the end | fetched |")
    print("|---|---|---|---|---|---|---|")
    for n in range(1, runs + 1):
        r = run(kernel_path, size_mib, site, recorder)
        print("| %d | %d KiB | %d | %d | %d | %d | %d |"
              % (n, r[0] // 1024, r[1], r[2], r[3], r[4], r[5]), flush=True)


if __name__ == "__main__":
    main()
