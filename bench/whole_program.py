#!/usr/bin/env python3
"""Measures the built program as a user meets it: in a pseudo-terminal of
80x25, keys written as an xterm sends them, the output read back.

Every timing is taken side by side with a peer measured the same way in the
same run (a raw-mode echo program for keys, awk and wc for a pass over a
file), and reported as medians and ratios: the machine is shared and noisy.

    python3 bench/whole_program.py --vantor build/bench/src/vantor \
        --echo-peer build/bench/bench/echo_peer [--quick] [--only idle,latency,...]

Uses only the standard library. Nothing here asserts: it reports.
"""

import argparse
import fcntl
import glob
import os
import pty
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

DOWN, UP, ESC, ENTER, BACKSPACE = b"\x1bOB", b"\x1bOA", b"\x1b", b"\r", b"\x7f"
ESCAPE_DELAY = 0.040        # how long the program waits to tell a lone Escape from a sequence
TITLE_PAUSES = 14 * 0.030   # the title band's own pauses
SETTLE = 0.025              # output quiet this long: the screen has settled

now = time.perf_counter


def card_line(i):
    # The same cards as bench/bench_support.h: values below 3,000 dollars.
    return '"Player %d","Maker %d",%d,%d,"Mint",%d.%02d\r\n' % (
        i, i % 37, 1950 + i % 60, i % 1000, (i * 7919) % 3000, (i * 31) % 100)


# Lines that no card written by the program has: each shifts or holds up the
# readers that take the usual line at once.
ODD_CARDS = {
    "five-fields": '"Odd","Maker",1990,1,"Mint"\r\n',
    "stray-quote": '"Odd,"Maker",1990,1,"Mint",1\r\n',
}


def parse_cpus(text):
    cpus = set()
    for piece in text.split(","):
        low, _, high = piece.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


def write_cards(path, count, odd=None):
    """The cards; an odd line goes in after the thousandth."""
    with open(path, "wb") as out:
        chunk = []
        for i in range(1, count + 1):
            chunk.append(card_line(i))
            if i == 1000 and odd:
                chunk.append(odd)
            if len(chunk) == 50000:
                out.write("".join(chunk).encode("ascii"))
                chunk = []
        out.write("".join(chunk).encode("ascii"))


ANSI = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[@-Z\\-_]")


def visible(data):
    """The output with control sequences taken out: enough to look for a text."""
    return ANSI.sub(b"", data)


class Session:
    """A program in a pseudo-terminal of its own."""

    def __init__(self, argv, cwd, env=None, rows=25, columns=80):
        environment = dict(env or {})
        environment.setdefault("TERM", "xterm-256color")
        environment.setdefault("LANG", "C.UTF-8")
        environment.setdefault("PATH", os.environ.get("PATH", "/usr/bin:/bin"))
        environment.setdefault("HOME", os.environ.get("HOME", "/root"))
        self.output = bytearray()
        self.first_byte = self.last_byte = None
        self.started = now()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
                os.chdir(cwd)
                os.execve(argv[0], argv, environment)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.status = None
        self.rusage = None

    # -- output
    def _read(self, timeout):
        """Reads what arrives within `timeout`; the time of the last byte, or None."""
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return None
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            raise EOFError
        t = now()
        self.last_byte = t
        if self.first_byte is None:
            self.first_byte = t
        self.output += data
        return t

    def settle(self, quiet=SETTLE, first=1.0, limit=30.0):
        """Waits up to `first` for output, then reads until it has been quiet
        for `quiet`; returns the time of the last byte read (None when
        nothing came) and the bytes read."""
        start_len = len(self.output)
        last = None
        deadline = now() + limit
        while now() < deadline:
            t = self._read(quiet if last is not None else first)
            if t is None:
                break
            last = t
        return last, bytes(self.output[start_len:])

    def wait_text(self, text, since, limit=60.0):
        """Reads until `text` shows in the output after offset `since`; the time it came."""
        deadline = now() + limit
        while True:
            if text in visible(bytes(self.output[since:])):
                return now()
            if now() > deadline:
                raise TimeoutError("no %r on the screen; last output %r" % (text, bytes(self.output[-300:])))
            t = self._read(min(0.5, deadline - now()))
            if t is not None and text in visible(bytes(self.output[since:])):
                return t

    def drain(self):
        while self._read(0) is not None:
            pass

    # -- input
    def send(self, data):
        self.drain()
        t = now()
        os.write(self.fd, data)
        return t

    def key(self, data, quiet=SETTLE):
        """Latency of one key: from the write to the last byte before the output
        settles; and the bytes it brought."""
        t = self.send(data)
        last, out = self.settle(quiet)
        return (last - t if last is not None else None), out

    # -- the process
    def cpu_ns(self):
        """CPU time of every thread of the process so far, in nanoseconds."""
        total = 0
        for stat in glob.glob("/proc/%d/task/*/schedstat" % self.pid):
            try:
                with open(stat) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
        return total

    def wakeups(self):
        total = 0
        for status in glob.glob("/proc/%d/task/*/status" % self.pid):
            try:
                with open(status) as f:
                    for line in f:
                        if "ctxt_switches" in line:
                            total += int(line.split()[1])
            except OSError:
                pass
        return total

    def peak_rss_kb(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            deadline = now() + 5
            while now() < deadline:
                pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
                if pid == self.pid:
                    self.status, self.rusage = status, rusage
                    break
                try:
                    self._read(0.05)
                except EOFError:
                    pass
            else:
                os.kill(self.pid, signal.SIGKILL)
                _, self.status, self.rusage = os.wait4(self.pid, 0)
        try:
            os.close(self.fd)
        except OSError:
            pass


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def p99(xs):
    if not xs:
        return float("nan")
    s = sorted(xs)
    return s[min(len(s) - 1, int(round(0.99 * (len(s) - 1))))]


def ms(x):
    return "%.3f ms" % (x * 1000)


class Report:
    def __init__(self):
        self.rows = []

    def add(self, what, figure, budget="", verdict=""):
        self.rows.append((what, figure, budget, verdict))
        print("  %-58s %-34s %s %s" % (what, figure, budget, verdict), flush=True)

    def table(self):
        lines = ["| measurement | figure | budget | met |", "|---|---|---|---|"]
        for r in self.rows:
            lines.append("| %s | %s | %s | %s |" % r)
        return "\n".join(lines)


def verdict(ok):
    return "yes" if ok else "NO"


def start_vantor(args, cwd, env=None):
    s = Session([args.vantor], cwd, env)
    s.wait_text(b"Instructions (Y/n)?", 0, limit=20)
    s.settle()
    s.send(b"n")
    s.wait_text(b"MAIN MENU", 0)
    s.settle()
    return s


# ---------------------------------------------------------------- sections

def idle_section(args, rep, folder):
    print("idle CPU over %.0f s" % args.idle, flush=True)
    s = start_vantor(args, folder)

    def idle(where):
        s.settle(0.2)
        c0, w0, t0 = s.cpu_ns(), s.wakeups(), now()
        time.sleep(args.idle)
        c1, w1, t1 = s.cpu_ns(), s.wakeups(), now()
        per10 = (c1 - c0) / 1e6 * 10 / (t1 - t0)
        rep.add("idle CPU at %s" % where, "%.3f ms per 10 s (%d wake-ups)" % (per10, w1 - w0),
                "< 10 ms", verdict(per10 < 10))

    try:
        idle("the menu")
        s.send(b"3" + ENTER)
        s.wait_text(b"Category (1-2):", 0)
        idle("the line editor (search category)")
        s.send(b"1" + ENTER)
        s.settle()
        s.send(ENTER)
        s.wait_text(b"[ENTER]=Next record", 0)
        idle("the browse screen")
        s.send(b"q")
        s.wait_text(b"main menu", 0)
        s.settle()
        mark = len(s.output)
        s.send(ENTER)
        s.wait_text(b"MAIN MENU", mark)
        s.settle()
        mark = len(s.output)
        s.send(b"6" + ENTER)
        s.wait_text(b"Quit?", mark)
        idle("the pop-up (quit question)")
    finally:
        s.close()


def output_section(args, rep, folder):
    print("bytes written to the terminal", flush=True)
    s = start_vantor(args, folder)
    try:
        down = []
        for i in range(12):
            _, out = s.key(DOWN if i % 2 == 0 else UP)
            down.append(len(out))
        # The least the two item lines need: for each, a cursor move to the
        # line (CSI row;23H, 7 bytes), its new background (CSI 4xm, 5 bytes),
        # and its 36 cells.
        least = 2 * (7 + 5 + 36)
        m = median(down)
        rep.add("bytes for one Down arrow (median of %d moves)" % len(down),
                "%d B = %.2fx the least (%d B)" % (m, m / least, least), "<= 1.5x", verdict(m <= 1.5 * least))
        repaint = []
        for _ in range(5):
            os.kill(s.pid, signal.SIGWINCH)
            _, out = s.settle()
            repaint.append(len(out))
        m = median(repaint)
        rep.add("bytes for a full repaint of the main screen", "%d B" % m, "< 8 KB", verdict(m < 8192))
    finally:
        s.close()


def echo_latencies(args, keys):
    s = Session([args.echo_peer], "/")
    try:
        s.wait_text(b"ready", 0)
        s.settle()
        return [lat for lat, _ in (s.key(k) for k in keys) if lat is not None]
    finally:
        s.send(b"\x04")
        s.close()


def latency_section(args, rep, folder):
    print("key latency (write to the screen settled), %d keys each" % args.keys, flush=True)
    n = args.keys
    s = start_vantor(args, folder)
    results = {}
    try:
        results["menu moves"] = [s.key(DOWN if i % 2 == 0 else UP)[0] for i in range(n)]
        s.send(b"3" + ENTER)
        s.wait_text(b"Category (1-2):", 0)
        s.settle()
        results["typing in inputLine"] = [s.key(b"x" if i % 2 == 0 else BACKSPACE)[0] for i in range(n)]
        s.send(b"1" + ENTER)
        s.settle()
        s.send(ENTER)
        s.wait_text(b"[ENTER]=Next record", 0)
        s.settle()
        walked = min(n, args.cards - 100)
        results["Enter in the browse"] = [s.key(ENTER)[0] for _ in range(walked)]
        # The rest of the file at once: cards per second through the walk.
        rest = args.cards - walked
        mark = len(s.output)
        t0 = s.send(ENTER * (rest + 1))
        t1 = s.wait_text(b"main menu", mark)
        per_card = (t1 - t0) / rest
        rep.add("search walk, %d Enter keys sent at once" % rest, "%s a card" % ms(per_card),
                "< 1 ms a card", verdict(per_card < 0.001))
        rss = s.peak_rss_kb()
        rep.add("peak RSS after the walk of a %d-card file" % args.cards, "%.1f MB" % (rss / 1024),
                "< 10 MB", verdict(rss < 10 * 1024))
    finally:
        s.close()
    for name in results:
        results[name] = [x for x in results[name] if x is not None]
    # The peer: the same number of keys, measured the same way, in the same run.
    peer = echo_latencies(args, [b"x"] * n)
    pm, pp = median(peer), p99(peer)
    rep.add("raw-mode echo peer", "median %s, p99 %s" % (ms(pm), ms(pp)))
    for name, xs in results.items():
        m, q = median(xs), p99(xs)
        rep.add("latency, %s" % name, "median %s (%.1fx peer), p99 %s" % (ms(m), m / pm, ms(q)),
                "median < 2 ms, p99 < 10 ms", verdict(m < 0.002 and q < 0.010))


def evict(path):
    """Drops a file's pages from the page cache, so that the next reading meets the disk."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def run_timed(argv, stdout=subprocess.DEVNULL):
    t0 = now()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status, rusage = os.wait4(pid, 0)
    return now() - t0, rusage.ru_maxrss


def cold_timed(args, path, argv):
    if args.cold:
        evict(path)
    return run_timed(argv)[0]


def conditions(args):
    """How the figures were taken, for the report's lines."""
    said = "%d processors" % len(os.sched_getaffinity(0))
    if args.cold:
        said += ", not in the page cache"
    if args.odd_card:
        said += ", one card %s near the top" % args.odd_card
    return said


def totals_section(args, rep, big, small):
    print("totals over %d cards" % args.big_cards, flush=True)
    big_file = os.path.join(big, "VANTOR.DAT")
    empty = os.path.join(os.path.dirname(big), "empty")
    os.makedirs(empty, exist_ok=True)
    open(os.path.join(empty, "VANTOR.DAT"), "wb").close()
    rounds = args.rounds
    awk, wc, totals, fixed, rss = [], [], [], [], {}
    for folder in (empty, small, big):
        s = start_vantor(args, folder)
        try:
            for i in range(rounds if folder != empty else 1):
                mark = len(s.output)
                if args.cold and folder == big:
                    evict(big_file)
                # A user presses Escape after a pause, not at once.
                time.sleep(args.pause)
                t0 = s.send(ESC)
                t1 = s.wait_text(b"Press [ENTER] to return", mark, limit=120)
                if folder == small:
                    fixed.append(t1 - t0 - ESCAPE_DELAY)
                elif folder == big:
                    # The peers just before and just after, so that all three
                    # meet the machine in the same state.
                    wc.append(cold_timed(args, big_file, ["wc", "-l", big_file]))
                    totals.append(t1 - t0 - ESCAPE_DELAY)
                    awk.append(cold_timed(args, big_file, ["awk", "-F,", "{s+=$NF} END{print s}", big_file]))
                    wc.append(cold_timed(args, big_file, ["wc", "-l", big_file]))
                s.settle()
                s.send(ENTER)
                s.wait_text(b"MAIN MENU", mark)
                s.settle()
            rss[folder] = s.peak_rss_kb()
        finally:
            s.close()
    awk_rss = run_timed(["awk", "-F,", "{s+=$NF} END{print s}", big_file])[1]
    t, a, w = median(totals), median(awk), median(wc)
    rep.add("totals screen, %d cards (Escape's %d ms not counted)" % (args.big_cards, ESCAPE_DELAY * 1000),
            "%s; awk %s; wc -l %s" % (ms(t), ms(a), ms(w)))
    rep.add("totals screen, %d cards, the same way" % args.cards, ms(median(fixed)))
    rep.add("totals speed against awk", "%.2fx as fast" % (a / t), ">= 2x", verdict(a / t >= 2))
    rep.add("totals time against wc -l (%s)" % conditions(args), "%.2fx wc -l" % (t / w),
            "<= 2x, aim 1.5x", verdict(t / w <= 2))
    rep.add("peak RSS, totals over %d cards / %d cards / an empty file" % (args.big_cards, args.cards),
            "%.1f MB / %.1f MB / %.1f MB (awk %.1f MB)" % (rss[big] / 1024, rss[small] / 1024, rss[empty] / 1024,
                                                          awk_rss / 1024),
            "< 10 MB over the empty file", verdict(rss[big] - rss[empty] < 10 * 1024))


def search_section(args, rep, big):
    """A search by player for the last card of the big file, beside grep -m1 for its line."""
    print("search for the last of %d cards" % args.big_cards, flush=True)
    big_file = os.path.join(big, "VANTOR.DAT")
    last = b"Player %d" % args.big_cards
    times, peers = [], []
    s = start_vantor(args, big)
    try:
        for i in range(args.rounds):
            s.send(b"3\r")
            s.wait_text(b"Category (1-2):", 0)
            s.settle()
            s.send(b"1\r")
            s.wait_text(b"Enter string to be searched for:", 0)
            s.settle()
            mark = len(s.output)
            if args.cold:
                evict(big_file)
            t0 = s.send(last + b"\r")
            t1 = s.wait_text(b"[R]=Remove", mark, limit=120)
            times.append(t1 - t0)
            peers.append(cold_timed(args, big_file, ["grep", "-m1", "-F", '"' + last.decode() + '"', big_file]))
            s.settle()
            mark = len(s.output)
            s.send(b"Q")
            s.wait_text(b"Press Enter to return", mark)
            s.settle()
            s.send(ENTER)
            s.wait_text(b"MAIN MENU", mark)
            s.settle()
    finally:
        s.close()
    t, g = median(times), median(peers)
    rep.add("search for the last of %d cards, Enter to the card shown" % args.big_cards,
            "%s; grep -m1 %s" % (ms(t), ms(g)))
    rep.add("search against grep -m1 (%s)" % conditions(args), "%.2fx" % (t / g),
            "<= 2x, aim 1x", verdict(t / g <= 2))


def search_to_a_match(s, keys):
    """From the menu, a search with `keys` (category and text) to the first card shown."""
    s.send(b"3\r")
    s.wait_text(b"Category (1-2):", 0)
    s.settle()
    mark = len(s.output)
    s.send(keys)
    s.wait_text(b"[R]=Remove", mark, limit=120)
    s.settle()


def cp_and_sync(big_file, copy):
    """The peer of a rewrite: cp F X && sync X, timed; X removed after."""
    t0 = now()
    subprocess.run(["cp", big_file, copy], check=True)
    subprocess.run(["sync", copy], check=True)
    t = now() - t0
    os.unlink(copy)
    return t


def removal_section(args, rep, big):
    """Removes the first card of the big file, beside cp and sync of the same bytes."""
    print("removal of the first of %d cards" % args.big_cards, flush=True)
    big_file = os.path.join(big, "VANTOR.DAT")
    copy = os.path.join(big, "COPY.TMP")
    rounds = args.rounds
    times, peers, rss_before, rss_after = [], [], [], []
    for i in range(rounds):
        # Each round starts from the whole file again.
        write_cards(big_file, args.big_cards)
        s = start_vantor(args, big)
        try:
            search_to_a_match(s, b"1\r\r")
            rss_before.append(s.peak_rss_kb())
            mark = len(s.output)
            s.send(b"R")
            s.wait_text(b"Remove Entry?", mark)
            s.settle()
            mark = len(s.output)
            t0 = s.send(b"y")
            # The walk starts again and shows the card that is now the first.
            t1 = s.wait_text(b"[R]=Remove", mark, limit=120)
            times.append(t1 - t0)
            rss_after.append(s.peak_rss_kb())
        finally:
            s.close()
        peers.append(cp_and_sync(big_file, copy))
    t, c = median(times), median(peers)
    grew = max(a - b for a, b in zip(rss_after, rss_before))
    rep.add("removal of the first of %d cards, the answer to the next card" % args.big_cards,
            "%s; cp + sync %s" % (ms(t), ms(c)))
    rep.add("removal against cp + sync (%d processors)" % len(os.sched_getaffinity(0)), "%.2fx" % (t / c),
            "<= 1.5x, aim 1x", verdict(t / c <= 1.5))
    rep.add("peak RSS growth of the removal", "%.1f MB" % (grew / 1024), "< 10 MB", verdict(grew < 10 * 1024))


def edit_section(args, rep, big):
    """Edits the first card of the big file, and the last (the CRC-32 of every
    byte before it checked), beside cp and sync of the same bytes."""
    print("edit of the first and of the last of %d cards" % args.big_cards, flush=True)
    big_file = os.path.join(big, "VANTOR.DAT")
    copy = os.path.join(big, "COPY.TMP")
    last = b"Player %d" % args.big_cards
    # (what, the search's keys, what the screen shows once the file is saved)
    cases = (("first", b"1\r\r", b"[R]=Remove"), ("last", b"1\r" + last + b"\r", b"MAIN MENU"))
    times, peers, grew = {c[0]: [] for c in cases}, [], []
    for i in range(args.rounds):
        for what, search, after in cases:
            write_cards(big_file, args.big_cards)
            s = start_vantor(args, big)
            try:
                search_to_a_match(s, search)
                before = s.peak_rss_kb()
                mark = len(s.output)
                s.send(b"E")
                s.wait_text(b"Enter new data", mark)
                s.settle()
                mark = len(s.output)
                s.send(b"Edited\r" + b"\r" * 5)
                s.wait_text(b"Save Edited Record", mark)
                s.settle()
                mark = len(s.output)
                t0 = s.send(b"y")
                t1 = s.wait_text(after, mark, limit=120)
                times[what].append(t1 - t0)
                grew.append(s.peak_rss_kb() - before)
            finally:
                s.close()
            peers.append(cp_and_sync(big_file, copy))
    c = median(peers)
    for what, _, _ in cases:
        t = median(times[what])
        rep.add("edit of the %s of %d cards, the answer to the next screen" % (what, args.big_cards),
                "%s; cp + sync %s" % (ms(t), ms(c)))
        rep.add("edit of the %s against cp + sync (%d processors)" % (what, len(os.sched_getaffinity(0))),
                "%.2fx" % (t / c), "<= 1.5x, aim 1x", verdict(t / c <= 1.5))
    rep.add("peak RSS growth of an edit", "%.1f MB" % (max(grew) / 1024), "< 10 MB", verdict(max(grew) < 10 * 1024))


def startup_section(args, rep, folder):
    print("start-up", flush=True)
    first, frame, prompt, peer = [], [], [], []
    rss = []
    for _ in range(args.rounds * 2):
        s = Session([args.vantor], folder)
        try:
            t0 = s.started
            s.wait_text(b"S O F T W A R E", 0, limit=20)
            first.append(s.first_byte - t0)
            # The first frame is one burst; the next comes after the band's pause.
            s.settle(quiet=0.010, first=0)
            frame.append(s.last_byte - t0)
            t = s.wait_text(b"Instructions (Y/n)?", 0, limit=20)
            prompt.append(t - t0 - TITLE_PAUSES)
            s.settle()
            s.send(b"n")
            s.wait_text(b"MAIN MENU", 0)
            s.settle()
            rss.append(s.peak_rss_kb())
        finally:
            s.close()
        p = Session([args.echo_peer], "/")
        try:
            p.wait_text(b"ready", 0)
            peer.append(p.first_byte - p.started)
        finally:
            p.send(b"\x04")
            p.close()
    f, fr, pr, pe = median(first), median(frame), median(prompt), median(peer)
    rep.add("start-up to the first output byte", "%s (echo peer %s)" % (ms(f), ms(pe)))
    rep.add("start-up to the first title frame drawn", ms(fr), "< 20 ms", verdict(fr < 0.020))
    rep.add("start-up to the title's question, less the band's pauses", ms(pr), "< 20 ms", verdict(pr < 0.020))
    m = max(rss)
    rep.add("peak RSS at the menu, %d-card file" % args.cards, "%.1f MB" % (m / 1024), "< 10 MB",
            verdict(m < 10 * 1024))


def cupsd(folder):
    """A private CUPS server on a unix socket in `folder`, with a queue that
    writes each job to a file; returns (process, environment, output file)."""
    if not os.access("/usr/sbin/cupsd", os.X_OK) or not os.access("/usr/lib/cups/filter/gziptoany", os.X_OK):
        return None
    os.chmod(folder, 0o755)
    for sub in ("etc", "spool", "spool/tmp", "cache", "run", "log", "ssl", "out"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    os.chmod(os.path.join(folder, "out"), 0o777)
    sock = os.path.join(folder, "cups.sock")
    with open(os.path.join(folder, "etc/cupsd.conf"), "w") as f:
        f.write("Listen %s\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" % sock)
    import grp
    import pwd
    if os.geteuid() == 0:
        try:
            pwd.getpwnam("lp"), grp.getgrnam("lp")
            who = "User lp\nGroup lp\n"
        except KeyError:
            who = "User nobody\nGroup nogroup\n"
        who += "SystemGroup root\n"
    else:
        who = "SystemGroup %s\n" % grp.getgrgid(os.getegid()).gr_name
    d = folder
    with open(os.path.join(folder, "etc/cups-files.conf"), "w") as f:
        f.write("ServerRoot {d}/etc\nRequestRoot {d}/spool\nTempDir {d}/spool/tmp\nStateDir {d}/run\n"
                "CacheDir {d}/cache\nServerKeychain {d}/ssl\nPrintcap {d}/run/printcap\n"
                "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\nAccessLog {d}/log/access_log\n"
                "ErrorLog {d}/log/error_log\nPageLog {d}/log/page_log\nCreateSelfSignedCerts No\n"
                "FileDevice Yes\n".format(d=d) + who)
    ppd = os.path.join(folder, "passthrough.ppd")
    with open(ppd, "w") as f:
        f.write('*PPD-Adobe: "4.3"\n*FormatVersion: "4.3"\n*FileVersion: "1.0"\n*LanguageVersion: English\n'
                '*LanguageEncoding: ISOLatin1\n*PCFileName: "PASSTHRU.PPD"\n*Manufacturer: "Test"\n'
                '*Product: "(Pass-through)"\n*ModelName: "Pass-through"\n*ShortNickName: "Pass-through"\n'
                '*NickName: "Pass-through"\n*PSVersion: "(3010.000) 0"\n*LanguageLevel: "3"\n'
                '*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: "1"\n'
                '*cupsFilter: "application/vnd.cups-raw 0 gziptoany"\n*cupsFilter: "text/plain 0 gziptoany"\n'
                '*OpenUI *PageSize: PickOne\n*DefaultPageSize: Letter\n*PageSize Letter: ""\n'
                '*CloseUI: *PageSize\n*DefaultImageableArea: Letter\n*ImageableArea Letter: "0 0 612 792"\n'
                '*DefaultPaperDimension: Letter\n*PaperDimension Letter: "612 792"\n')
    env = {k: v for k, v in os.environ.items() if k not in ("CUPS_SERVER", "PRINTER", "LPDEST")}
    env["CUPS_SERVER"] = sock
    log = open(os.path.join(folder, "log/console"), "w")
    server = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", d + "/etc/cupsd.conf", "-s", d + "/etc/cups-files.conf"],
                              env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    import socket
    deadline = now() + 15
    while True:
        try:
            c = socket.socket(socket.AF_UNIX)
            c.connect(sock)
            c.close()
            break
        except OSError:
            if server.poll() is not None or now() > deadline:
                server.kill()
                return None
            time.sleep(0.02)
    out = os.path.join(folder, "out/listing")
    subprocess.run(["/usr/sbin/lpadmin", "-p", "listing", "-E", "-v", "file://" + out, "-P", ppd], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["/usr/sbin/lpadmin", "-d", "listing"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return server, env, out


def listing_section(args, rep, big):
    print("printed listing of %d cards to a private CUPS queue" % args.big_cards, flush=True)
    spool = tempfile.mkdtemp(prefix="vc-", dir="/tmp")
    server = cupsd(spool)
    if server is None:
        rep.add("printed listing", "not measured: no CUPS server here")
        shutil.rmtree(spool, ignore_errors=True)
        return
    proc, env, out = server
    try:
        # The job is done when the queue's file stops growing and no job is left.
        def job_complete():
            size, stable = -1, 0
            deadline = now() + 600
            while stable < 3 and now() < deadline:
                time.sleep(0.2)
                pending = subprocess.run(["lpstat", "-W", "not-completed", "-o"], env=env,
                                         capture_output=True, text=True).stdout.strip()
                cur = os.path.getsize(out) if os.path.exists(out) else -1
                stable = stable + 1 if (cur == size and not pending and cur > 0) else 0
                size = cur
            # The three quiet looks at the end are not the job's time.
            return now() - 0.6, size
        # The peer: lp of the same bytes to the same queue (the listing made
        # beforehand, without the screen).
        listing = os.path.join(spool, "listing.txt")
        with open(listing, "wb") as f:
            subprocess.run([args.vantor, "--listing", os.path.join(big, "VANTOR.DAT")], stdout=f, check=True)
        handed, complete, peers, rss = [], [], [], 0
        for i in range(args.rounds):
            if os.path.exists(out):
                os.unlink(out)
            s = start_vantor(args, big, env={"CUPS_SERVER": env["CUPS_SERVER"]})
            try:
                s.send(b"2" + ENTER)
                s.wait_text(b"Enter P to print", 0, limit=30)
                s.settle()
                mark = len(s.output)
                t0 = s.send(b"P")
                t1 = s.wait_text(b"MAIN MENU", mark, limit=600)
                rss = max(rss, s.peak_rss_kb())
            finally:
                s.close()
            t2, size = job_complete()
            handed.append(t1 - t0)
            complete.append(t2 - t0)
            os.unlink(out)
            t3 = now()
            subprocess.run(["lp", "-o", "raw", listing], env=env, check=True, stdout=subprocess.DEVNULL)
            t4, lp_size = job_complete()
            peers.append(t4 - t3)
        t, p = median(complete), median(peers)
        rep.add("listing: P to the menu again (job handed to the server)", "%.2f s" % median(handed))
        rep.add("listing: P to the queue's file complete", "%.2f s, %.1f MB written; lp of the same bytes %.2f s, %.1f MB"
                % (t, size / 1e6, p, lp_size / 1e6))
        rep.add("listing against lp (%d processors)" % len(os.sched_getaffinity(0)), "%.2fx" % (t / p), "<= 1.5x",
                verdict(t / p <= 1.5))
        rep.add("listing: peak RSS of the program", "%.1f MB" % (rss / 1024))
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(spool, ignore_errors=True)


SECTIONS = ("startup", "output", "idle", "latency", "totals", "search", "removal", "edit", "listing")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vantor", required=True)
    ap.add_argument("--echo-peer", required=True)
    ap.add_argument("--only", default=",".join(SECTIONS))
    ap.add_argument("--quick", action="store_true", help="short waits and few keys, to try the tool out")
    ap.add_argument("--idle", type=float, default=10.0, help="seconds of each idle measurement")
    ap.add_argument("--keys", type=int, default=300, help="keys per latency measurement")
    ap.add_argument("--cards", type=int, default=1000)
    ap.add_argument("--big-cards", type=int, default=1000000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpus", help="the processors the program and its peers may run on, as taskset -c takes them")
    ap.add_argument("--cold", action="store_true", help="the big file out of the page cache before each timed run")
    ap.add_argument("--odd-card", choices=sorted(ODD_CARDS), help="one such card among the first of the big file")
    ap.add_argument("--pause", type=float, default=0.2, help="seconds of idle before each Escape of the totals")
    args = ap.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, parse_cpus(args.cpus))
    args.vantor = os.path.abspath(args.vantor)
    args.echo_peer = os.path.abspath(args.echo_peer)
    if args.quick:
        args.idle, args.keys, args.rounds = 1.0, 40, 2
        args.cards = max(args.keys + 150, 200)
    only = set(args.only.split(","))

    work = tempfile.mkdtemp(prefix="vantor-whole-")
    small, big = os.path.join(work, "small"), os.path.join(work, "big")
    os.makedirs(small)
    os.makedirs(big)
    write_cards(os.path.join(small, "VANTOR.DAT"), args.cards)
    if only & {"totals", "listing", "removal", "edit", "search"}:
        write_cards(os.path.join(big, "VANTOR.DAT"), args.big_cards, ODD_CARDS.get(args.odd_card))
    rep = Report()
    try:
        for name in SECTIONS:
            if name not in only:
                continue
            if name == "startup":
                startup_section(args, rep, small)
            elif name == "output":
                output_section(args, rep, small)
            elif name == "idle":
                idle_section(args, rep, small)
            elif name == "latency":
                latency_section(args, rep, small)
            elif name == "totals":
                totals_section(args, rep, big, small)
            elif name == "search":
                search_section(args, rep, big)
            elif name == "removal":
                removal_section(args, rep, big)
            elif name == "edit":
                edit_section(args, rep, big)
            elif name == "listing":
                listing_section(args, rep, big)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    print(rep.table())


if __name__ == "__main__":
    main()
