#!/usr/bin/env python3
"""Full-disk trial: the real kernel crawls a local site with its home on a small
tmpfs that the crawl itself fills, as a user's nearly full disk would be.

Each run mounts a fresh tmpfs (root only), holding the home and two filler
files, adds 10 search URLs of a generated site (40 KB pages, 20 links each) at
0.1 s, and lets the kernel crawl until fewer than 64 KiB are free, or less than
1 MiB with no change for 3 s. Then come three windows of 10 s each, in which it
counts the requests and the most requests of any one URL:
- full: nothing freed;
- a little room: the small filler (320 KiB) is deleted, room for a page but,
  with a large pool, not for its links;
- space returned: the large filler (4 MiB) is deleted.
After the second window and at the end it counts the URLs that the pool holds
as fetched without their page or broken record being stored: such a URL is
never requested again, so its page is lost.

With a pool size, the site has 1,000,000 pages, the pool holds that many URLs
of it before the kernel starts, spread over its index, and the pages carry 150
links each, nearly all new to the pool: storing a page's links then takes more
room than the page (a journaled index page per link).

Usage: trawlmere_bench_full_disk.py path/to/trawlmere-kernel [runs] [size-MiB]
                                    [pool-size]
"""

import collections
import os
import random
import subprocess
import sys
import tempfile
import time

from trawlmere_bench_hostile import Recorder, database, start_healthy, start_kernel, url_hash

SITE_PAGES = 100000
POOL_SITE_PAGES = 1000000
SEARCH_URLS = 10
WINDOW = 10.0
SMALL_FILLER_BYTES = 320 << 10
FILLER_BYTES = 4 << 20
LINKS = 20
POOL_LINKS = 150


def page(n, links_per_page=LINKS, site_pages=SITE_PAGES):
    rnd = random.Random(n)
    links = "".join('<a href="/p%d.html">page %d</a>\n' % (m, m)
                    for m in (rnd.randrange(site_pages) for _ in range(links_per_page)))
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


def fill_pool(home, port, size):
    """size URLs of the site, unfetched, in one transaction."""
    rnd = random.Random(size)
    with database(home, "trawlmere_visited_urls.db") as c:
        c.execute("BEGIN")
        c.executemany("INSERT OR IGNORE INTO trawlmere_visited_urls(url, visited) VALUES(?, 0)",
                      ((("http://127.0.0.1:%d/p%d.html" % (port, n)).encode(),)
                       for n in rnd.sample(range(POOL_SITE_PAGES), size)))
        c.execute("COMMIT")


def window(recorder):
    """Requests of the next WINDOW seconds, and the most of any one URL."""
    start = time.monotonic()
    time.sleep(WINDOW)
    paths = recorder.paths_between(start, time.monotonic())
    return len(paths), max(collections.Counter(paths).values(), default=0)


def run(kernel_path, size_mib, pool, site, recorder):
    mount = tempfile.mkdtemp(prefix="trawlmere-full-disk-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % size_mib, "tmpfs", mount],
                   check=True)
    kernel = None
    try:
        home = os.path.join(mount, "home")
        os.mkdir(home)
        fillers = []
        for name, size in (("small-filler", SMALL_FILLER_BYTES), ("filler", FILLER_BYTES)):
            fillers.append(os.path.join(mount, name))
            with open(fillers[-1], "wb") as f:
                f.write(b"\0" * size)

        kernel = start_kernel(kernel_path, home)

        port = site.server_address[1]
        if pool:
            fill_pool(home, port, pool)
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
        result = [free_bytes(mount) // 1024]
        result += window(recorder)
        os.remove(fillers[0])
        result += window(recorder)
        result.append(lost_urls(home)[0])
        os.remove(fillers[1])
        result.append(window(recorder)[0])

        kernel.terminate()
        try:
            kernel.wait(15)
        except subprocess.TimeoutExpired:
            kernel.kill()
            kernel.wait()
        return result + list(lost_urls(home))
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
    pool = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    links, site_pages = (POOL_LINKS, POOL_SITE_PAGES) if pool else (LINKS, SITE_PAGES)
    recorder = Recorder()
    site = start_healthy(recorder, lambda n: page(n, links, site_pages), 0)
    print("%d MiB tmpfs, %d search URLs at 0.1 s, %d links a page, pool of %d, %g s windows; "
          "%d cores" % (size_mib, SEARCH_URLS, links, pool, WINDOW, os.cpu_count()), flush=True)
    print("| run | free when full | requests while full | most of one URL | "
          "requests with 320 KiB more | most of one URL | lost then | "
          "requests once 4 MiB more | lost at the end | fetched |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n in range(1, runs + 1):
        r = run(kernel_path, size_mib, pool, site, recorder)
        print("| %d | %d KiB | %s |" % (n, r[0], " | ".join(str(v) for v in r[1:])), flush=True)


if __name__ == "__main__":
    main()
