#!/usr/bin/env python3
"""Hostile-page benchmark: the real kernel crawls one healthy local site (a
generated site that never runs out of links, request interval 0.1 s) beside
one hostile URL in full-text mode, one case at a time. Both servers run in this
process on 127.0.0.1, but for the flood cases: their endless bodies come from
a child process that writes them as fast as the socket takes them, faster than
the kernel's event loop takes the data in.

For each case: the crawl's rate against a healthy-only run, the longest stall
between two crawl requests, the kernel's peak RSS and CPU seconds in the
window, whether a local FIFO named by the page was ever opened, what was
recorded for the hostile URL, and how long the kernel took to stop once its
command row was deleted (killed after 15 s).

Usage: trawlmere_bench_hostile.py path/to/trawlmere-kernel [window-seconds]
                                  [case,case,...]
       trawlmere_bench_hostile.py --flood chunked|close chunk-bytes
                                  (the flood server itself: prints its port)
"""

import contextlib
import hashlib
import http.server
import os
import random
import signal
import socket
import socketserver
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import zlib

MiB = 1 << 20
SITE_PAGES = 100000


def healthy_page(n, site_pages=SITE_PAGES):
    rnd = random.Random(n)
    links = "".join('<a href="/p%d.html">page %d</a>\n' % (m, m)
                    for m in (rnd.randrange(site_pages) for _ in range(20)))
    text = "lorem ipsum dolor sit amet consectetur adipiscing elit " * 40
    return ("<html><head><title>Page %d</title></head><body><p>%s</p>%s</body></html>"
            % (n, text, links)).encode()


class Recorder:
    """Times of the crawl's requests (both servers, the hostile page excluded),
    with the path requested where the server knows it."""

    def __init__(self):
        self.lock = threading.Lock()
        self.times = []
        self.paths = []

    def hit(self, path=None):
        with self.lock:
            self.times.append(time.monotonic())
            self.paths.append(path)

    def between(self, start, end):
        with self.lock:
            return [t for t in self.times if start <= t <= end]

    def paths_between(self, start, end):
        with self.lock:
            return [p for t, p in zip(self.times, self.paths) if start <= t <= end]


class QuietThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # the kernel drops connections it no longer needs


def start_healthy(recorder, page=healthy_page, delay=0.1):
    """The healthy site: page(n) at /p<n>.html, answered after delay seconds;
    a 404 where page(n) is None."""
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            recorder.hit(self.path)
            n = 0
            if self.path.startswith("/p") and self.path.endswith(".html"):
                n = int(self.path[2:-5] or 0)
            body, status = page(n), 200
            if body is None:
                body, status = b"<html><body>no such page</body></html>", 404
            time.sleep(delay)
            self.send_response(status)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = QuietThreadingServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# Hostile pages: each returns the raw response (bytes), or a generator of
# chunks for endless or large answers, or None for a request never answered.

def plain(body, extra=b""):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + extra +
            b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)


def tag_soup():
    rnd = random.Random(1)
    tags = ["div", "span", "b", "i", "p", "a", "table", "td", "tr", "li", "ul", "font", "em",
            "select", "option", "form", "h1"]
    out, size = [], 0
    while size < MiB:
        r, t = rnd.random(), rnd.choice(tags)
        if r < 0.5:
            s = '<%s class="x %s>' % (t, '"' if rnd.random() < 0.3 else "")
        elif r < 0.7:
            s = "</%s>" % rnd.choice(tags)
        elif r < 0.8:
            s = "<%s a='b" % t
        else:
            s = " word%d " % rnd.randrange(1000)
        out.append(s)
        size += len(s)
    return "".join(out).encode()


def gzip_bomb():
    path = os.path.join(tempfile.gettempdir(), "trawlmere_bench_gzip_bomb.gz")
    if not os.path.exists(path):
        compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
        zeros = bytes(16 * MiB)
        with open(path + ".part", "wb") as f:
            for _ in range(256):  # 4 GiB
                f.write(compressor.compress(zeros))
            f.write(compressor.flush())
        os.rename(path + ".part", path)
    with open(path, "rb") as f:
        return f.read()


def colliding_words():
    # "Aa" and "BB" share their 31-multiplier hash, so every word of 16 such
    # pairs has the same hash: 65,536 distinct words of 32 letters.
    words = []
    for n in range(1 << 16):
        words.append("".join("Aa" if n >> bit & 1 else "BB" for bit in range(16)))
    return ("<html><body><p>" + " ".join(words) + "</p></body></html>").encode()


def random_words():
    rnd = random.Random(2)
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    words = ["".join(rnd.choice(letters) for _ in range(32)) for _ in range(1 << 16)]
    return ("<html><body><p>" + " ".join(words) + "</p></body></html>").encode()


def endless():
    yield b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<html><body>"
    chunk = b"<p>endless text</p>" * 4096
    while True:
        yield chunk


def big_page():
    yield (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
           b"Connection: close\r\n\r\n" % (100 * 1000 * 1000))
    chunk = b"<p>big page</p>\n" * 65536
    sent = 0
    while sent < 100 * 1000 * 1000:
        part = chunk[:100 * 1000 * 1000 - sent]
        sent += len(part)
        yield part


FLOODS = {
    "flood": ("endless chunked body, 16 MiB chunks, from another process", "chunked", 16 * MiB),
    "flood-chunked-64k": ("endless chunked body, 64 KiB chunks, from another process",
                          "chunked", 64 * 1024),
    "flood-chunked-1m": ("endless chunked body, 1 MiB chunks, from another process",
                         "chunked", MiB),
    "flood-close-64k": ("endless close-delimited body, 64 KiB writes, from another process",
                        "close", 64 * 1024),
    "flood-close-16m": ("endless close-delimited body, 16 MiB writes, from another process",
                        "close", 16 * MiB),
}


def read_request(conn):
    """The bytes of a request up to the end of its head; None when the client
    closed the connection first."""
    request = b""
    while b"\r\n\r\n" not in request:
        data = conn.recv(65536)
        if not data:
            return None
        request += data
    return request


def flood_server(framing, size):
    """Answers every request with an endless body, written as fast as the
    socket takes it; runs as a child process of the benchmark."""
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" +
            (b"Transfer-Encoding: chunked\r\n" if framing == "chunked" else
             b"Connection: close\r\n") + b"\r\n")
    text = (b"<p>endless text</p>" * (size // 19 + 1))[:size]
    piece = b"%x\r\n%s\r\n" % (size, text) if framing == "chunked" else text

    def serve(conn):
        with conn:
            try:
                if read_request(conn) is None:
                    return
                conn.sendall(head)
                while True:
                    conn.sendall(piece)
            except OSError:
                pass  # the kernel dropped the connection

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def start_flood(name):
    """The flood server of a case as a child process; returns it and its port."""
    _, framing, size = FLOODS[name]
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--flood", framing,
                              str(size)], stdout=subprocess.PIPE)
    return child, int(child.stdout.readline())


def cases(fifo):
    return {
        "divs": ("200,000 nested <div> (1 MiB)", lambda: plain(b"<div>" * 200000 + b"deep")),
        "soup": ("1 MiB of tag soup", lambda: plain(tag_soup())),
        "tables": ("20,000 nested tables",
                   lambda: plain(b"<table><tr><td>" * 20000 + b"cell")),
        "devzero": ("stylesheet file:///dev/zero",
                    lambda: plain(b'<html><head><link rel="stylesheet" href="file:///dev/zero">'
                                  b"</head><body>zero</body></html>")),
        "fifo": ("stylesheet, @import and image naming a FIFO",
                 lambda: plain(('<html><head><link rel="stylesheet" href="file://%s">'
                                '<style>@import url("file://%s");</style></head>'
                                '<body><img src="file://%s">fifo</body></html>'
                                % (fifo, fifo, fifo)).encode())),
        "big": ("a 100 MB page", lambda: big_page),
        "endless": ("an endless body", lambda: endless),
        "deadlink": ("a never-answering URL at the head of the pool", lambda: None),
        "gzip": ("gzip, 4 MiB inflating to 4 GiB",
                 lambda: plain(gzip_bomb(), b"Content-Encoding: gzip\r\n")),
        "cookies": ("100,000 Set-Cookie headers (22 MB), then a small page",
                    lambda: plain(b"<html><body>after the cookies</body></html>",
                                  b"".join(b"Set-Cookie: c%d=%s; Path=/\r\n" % (n, b"v" * 180)
                                           for n in range(100000)))),
        "links": ("1 MiB page of 42,000 root-relative links",
                  lambda: plain(b"<html><body>" + b"".join(b'<a href="/l%d">l</a>' % n
                                                           for n in range(42000)) +
                                b"</body></html>")),
        "collide": ("65,536 words sharing one 31-multiplier hash (2.1 MB)",
                    lambda: plain(colliding_words())),
        "random": ("65,536 random words of the same length (control)",
                   lambda: plain(random_words())),
    }


def start_hostile(answer, recorder):
    """A raw server: "/" gets the hostile answer, other paths a small page."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    state = {"hostile_requests": 0, "stop": False}

    def serve(conn):
        try:
            request = read_request(conn)
            if request is None:
                return
            path = request.split(b" ", 2)[1]
            if path != b"/":
                recorder.hit()
                conn.sendall(plain(b"<html><body>small page</body></html>"))
                return
            state["hostile_requests"] += 1
            if answer is None:
                while not state["stop"]:
                    time.sleep(0.2)
                return
            if isinstance(answer, bytes):
                conn.sendall(answer)
            else:
                for chunk in answer():
                    if state["stop"]:
                        return
                    conn.sendall(chunk)
        except OSError:
            pass
        finally:
            conn.close()

    def accept():
        while not state["stop"]:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener, state


def url_hash(url):
    return hashlib.sha3_512(url.encode()).hexdigest()


def database(home, name):
    """A connection to a database file of home that commits each statement and
    is closed at the end of its with block."""
    return contextlib.closing(sqlite3.connect(os.path.join(home, name), timeout=30,
                                              isolation_level=None))


def start_kernel(kernel_path, home, wrapper=()):
    """The kernel on home, without a display, run by the wrapper command if
    one is given; returns once it has registered (10 s at most)."""
    env = dict(os.environ, TRAWLMERE_HOME=home)
    for var in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    kernel = subprocess.Popen(list(wrapper) + [kernel_path], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with database(home, "trawlmere_kernel_command.db") as c:
                if c.execute("SELECT COUNT(*) FROM trawlmere_kernel_command").fetchone()[0]:
                    break
        except sqlite3.Error:
            pass
        time.sleep(0.1)
    return kernel


def proc_stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def watch_fifo(fifo, seen, stop):
    """Sets seen when anyone opens the FIFO for reading."""
    while not stop.is_set():
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            seen.set()
            os.close(fd)
        except OSError:
            pass
        time.sleep(0.05)


def run_case(kernel_path, name, window, healthy, recorder, fifo):
    home = tempfile.mkdtemp(prefix="trawlmere-bench-")
    flood, hostile_port = None, None
    if name in FLOODS:
        title, make = FLOODS[name][0], None
        flood, hostile_port = start_flood(name)
    else:
        title, make = cases(fifo)[name] if name != "healthy" else ("healthy site alone", None)
    answer = make() if make else None
    hostile, state = start_hostile(answer, recorder) if make else (None, None)
    if hostile:
        hostile_port = hostile.getsockname()[1]

    kernel = start_kernel(kernel_path, home)
    db = lambda f: database(home, f)

    healthy_url = "http://127.0.0.1:%d/p0.html" % healthy.server_address[1]
    rows = [(healthy_url, 0.1)]
    hostile_url = None
    if hostile_port:
        hostile_url = "http://127.0.0.1:%d/" % hostile_port
        if name == "deadlink":
            with db("trawlmere_visited_urls.db") as c:
                c.execute("INSERT INTO trawlmere_visited_urls(url, visited) VALUES(?, 0)",
                          (hostile_url.encode(),))
        else:
            rows.append((hostile_url, 100.0))
    with db("trawlmere_search_urls.db") as c:
        for url, interval in rows:
            c.execute("INSERT INTO trawlmere_search_urls(meta_data_only, request_interval, url, "
                      "url_hash) VALUES(0, ?, ?, ?)", (interval, url.encode(), url_hash(url)))

    fifo_seen, fifo_stop = threading.Event(), threading.Event()
    if name == "fifo":
        threading.Thread(target=watch_fifo, args=(fifo, fifo_seen, fifo_stop),
                         daemon=True).start()

    start = time.monotonic()
    cpu0 = proc_stat(kernel.pid)
    time.sleep(window)
    end = time.monotonic()
    alive = kernel.poll() is None
    cpu = proc_stat(kernel.pid) - cpu0 if alive else float("nan")
    rss = peak_rss_mb(kernel.pid) if alive else float("nan")
    times = recorder.between(start, end)
    # From the crawl's first request (the first roving tick) to the window's end.
    gaps = [b - a for a, b in zip(times, times[1:] + [end])]
    stall = max(gaps) if gaps else window

    recorded = ""
    if hostile_url:
        try:
            with db("trawlmere_broken_urls.db") as c:
                row = c.execute("SELECT error_string FROM trawlmere_broken_urls WHERE url = ?",
                                (hostile_url.encode(),)).fetchone()
            with db("trawlmere_parsed_urls.db") as c:
                parsed = c.execute("SELECT COUNT(*) FROM trawlmere_parsed_urls WHERE url = ?",
                                   (hostile_url.encode(),)).fetchone()[0]
            recorded = ("broken: " + row[0]) if row else ("parsed" if parsed else "nothing")
        except sqlite3.Error as error:
            recorded = "database error: %s" % error

    stop = "exited before the stop"
    if alive:
        t0 = time.monotonic()
        with db("trawlmere_kernel_command.db") as c:
            c.execute("DELETE FROM trawlmere_kernel_command")
        try:
            status = kernel.wait(15)
            stop = "%.1f s (status %d)" % (time.monotonic() - t0, status)
        except Exception:
            kernel.kill()
            kernel.wait()
            stop = "hung: SIGKILL after 15 s"
    else:
        stop = "ended by itself, status %d" % kernel.returncode

    fifo_stop.set()
    if flood:
        flood.kill()
        flood.wait()
    if state:
        state["stop"] = True
        hostile.close()
    return {"case": name, "title": title, "requests": len(times), "stall": stall,
            "rss": rss, "cpu": cpu, "stop": stop, "recorded": recorded,
            "fifo": ("opened" if fifo_seen.is_set() else "never opened") if name == "fifo"
            else ""}


def main():
    if sys.argv[1] == "--flood":
        flood_server(sys.argv[2], int(sys.argv[3]))
        return
    kernel_path = os.path.abspath(sys.argv[1])
    window = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    names = (sys.argv[3].split(",") if len(sys.argv) > 3 else
             list(cases("").keys()) + ["flood"])
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)

    recorder = Recorder()
    healthy = start_healthy(recorder)
    fifo_dir = tempfile.mkdtemp(prefix="trawlmere-bench-fifo-")
    fifo = os.path.join(fifo_dir, "stylesheet.css")
    os.mkfifo(fifo)

    print("window %g s per case; %d cores; load %s" % (window, os.cpu_count(),
                                                       os.getloadavg()), flush=True)
    base = run_case(kernel_path, "healthy", window, healthy, recorder, fifo)
    print("healthy alone: %d requests, longest stall %.1f s, peak RSS %.0f MB, CPU %.1f s"
          % (base["requests"], base["stall"], base["rss"], base["cpu"]), flush=True)
    print("| case | rate of healthy-alone | longest stall | peak RSS | CPU | stop after row "
          "deleted | hostile URL recorded | FIFO |")
    print("|---|---|---|---|---|---|---|---|")
    for name in names:
        r = run_case(kernel_path, name, window, healthy, recorder, fifo)
        print("| %s | %.2f | %.1f s | %.0f MB | %.1f s | %s | %s | %s |"
              % (r["title"], r["requests"] / max(base["requests"], 1), r["stall"], r["rss"],
                 r["cpu"], r["stop"], r["recorded"][:70], r["fifo"]), flush=True)


if __name__ == "__main__":
    main()
