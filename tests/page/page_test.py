#!/usr/bin/env python3
"""The web page's alarms and modules, read by a real browser: headless
Chromium loads docs/webpict.html from a server this test starts on 127.0.0.1
(and stops), with a status.json of the case's own beside it (or a named
module's files and modules.json), and the page's DOM is read after a few
seconds of the page's time.

    page_test.py --case NAME --page docs/webpict.html --titles build/.../alarm_titles

Exits 77 (skipped) when Chromium is not installed.
"""

import argparse
import datetime
import functools
import html.parser
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "outputs"))
from prometheus_parts import docs_block  # noqa: E402  (the recipes' blocks, as written)

SKIP = 77
STATUS_TIME = "2026-03-01T12:05:32.250+01:00"


class Dom(html.parser.HTMLParser):
    """What the page shows of the alarms: the panel's data attributes, its
    note, and each alarm's attributes and parts (title, since, ack)."""

    def __init__(self, text):
        super().__init__()
        self.panel = None
        self.note = ""
        self.more = None
        self.alarms = []
        self.images = []
        self.frame = {}
        self.modules = None
        self.module_items = []
        self.refused = None
        self.title = ""
        self._in_title = False
        self._in_refused = False
        self._in_item = False
        self._in_note = False
        self._in_more = False
        self._part = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "img":
            self.images.append(a)
        if tag == "title":
            self._in_title = True
        if a.get("id") == "frame":
            self.frame = a
        elif a.get("id") == "modules":
            self.modules = a
        elif a.get("id") == "refused":
            self.refused = None if "hidden" in a else ""
            self._in_refused = self.refused is not None
        elif self.modules is not None and tag in ("a", "strong") and "data-module" in a:
            self.module_items.append({"tag": tag, "attrs": a, "text": ""})
            self._in_item = True
        if a.get("id") == "alarms":
            self.panel = a
        elif a.get("id") == "alarm-note":
            self._in_note = True
        elif a.get("id") == "alarm-more":
            self._in_more = "hidden" not in a
            self.more = "" if self._in_more else None
        elif tag == "li":
            self.alarms.append({"attrs": a, "title": "", "since": "", "ack": ""})
        elif tag == "span" and self.alarms and a.get("class") in ("title", "since", "ack"):
            self._part = a["class"]

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        if tag in ("a", "strong"):
            self._in_item = False
        if tag == "p":
            self._in_note = False
            self._in_more = False
            self._in_refused = False
        if tag == "span":
            self._part = None

    def handle_data(self, data):
        if self._in_title:
            self.title += data
        if self._in_item:
            self.module_items[-1]["text"] += data
        if self._in_refused:
            self.refused += data
        if self._in_note:
            self.note += data
        if self._in_more:
            self.more += data
        if self._part:
            self.alarms[-1][self._part] += data

    def state(self):
        return (self.panel or {}).get("data-state")

    def links(self):
        """The modules line: (name, href) for each link, (name, None) for the
        module shown; None when the line is hidden."""
        if self.modules is None or "hidden" in self.modules:
            return None
        return [(i["text"], i["attrs"].get("href") if i["tag"] == "a" else None)
                for i in self.module_items]


class Site:
    """A folder served on a free port of 127.0.0.1. `status` answers every
    request of status.json in turn: bytes to serve (the last one repeats),
    or None for 404. The file is written to disk and its time set, so that
    the server's own Last-Modified says how old it is (a negative age: a
    file dated ahead); with `last_modified` False the server sends none.
    `files` are put in the folder as they are ({name: bytes}); `served`
    is every path asked for, in turn."""

    def __init__(self, page, statuses, age_s=0, last_modified=True, files=None):
        self.dir = tempfile.mkdtemp(prefix="quorvin-page-")
        shutil.copy(page, os.path.join(self.dir, "webpict.html"))
        for name, body in (files or {}).items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(body)
        self.statuses = list(statuses)
        self.age_s = age_s
        self.requests = []
        self.served = []
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def send_header(self, keyword, value):
                if last_modified or keyword.lower() != "last-modified":
                    super().send_header(keyword, value)

            def do_HEAD(self):
                site.served.append(self.path)
                super().do_HEAD()

            def do_GET(self):
                site.served.append(self.path)
                if self.path.startswith("/status.json") and site.statuses:
                    site.requests.append(self.path)
                    body = site.statuses[min(len(site.requests), len(site.statuses)) - 1]
                    path = os.path.join(site.dir, "status.json")
                    if body is None:
                        if os.path.exists(path):
                            os.remove(path)
                    else:
                        with open(path, "wb") as f:
                            f.write(body)
                        when = time.time() - site.age_s
                        os.utime(path, (when, when))
                super().do_GET()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=self.dir))
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
        shutil.rmtree(self.dir, ignore_errors=True)


def load(chromium, page, statuses, age_s=0, budget_ms=5000, last_modified=True, files=None,
         query=""):
    """The page's DOM after budget_ms of its time, and the requests of
    status.json the server saw; the DOM's `served` is every path the server
    was asked for. `query` follows the page's address."""
    site = Site(page, statuses, age_s, last_modified, files)
    profile = tempfile.mkdtemp(prefix="quorvin-chromium-")
    try:
        out = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile,
             "--virtual-time-budget=%d" % budget_ms, "--dump-dom",
             "http://127.0.0.1:%d/webpict.html%s" % (site.port, query)],
            capture_output=True, text=True, timeout=90)
        dom = Dom(out.stdout)
        dom.served = list(site.served)
        return dom, list(site.requests)
    finally:
        site.close()
        shutil.rmtree(profile, ignore_errors=True)


def status(alarms=None, module="up", drop_alarms=False, when=STATUS_TIME, **changed):
    """A status.json as the program writes it; `changed` keys replace its
    own (None: the key left out)."""
    doc = {"format": 1, "time": when, "module": module,
           "sensors": [{"sensor": 1, "celsius": 23.5, "state": "reading"}],
           "set_point_celsius": 20, "low_limit_celsius": -40, "high_limit_celsius": 120,
           "last_reading_time": STATUS_TIME}
    if not drop_alarms:
        doc["alarms"] = alarms if alarms is not None else []
    for key, value in changed.items():
        if value is None:
            doc.pop(key)
        else:
            doc[key] = value
    return json.dumps(doc, indent=2).encode()


def now_text(ahead_s=0):
    """The time as the program writes it, `ahead_s` from now."""
    at = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=ahead_s)
    return at.isoformat(timespec="milliseconds")


ONE_ALARM = [{"kind": "deviation", "sensor": 1, "since": "2026-03-01T12:00:02.000+01:00",
              "acknowledged": False}]


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what, got=None):
        print(("ok   " if ok else "FAIL ") + what + ("" if ok or got is None else ": got %r" % (got,)))
        if not ok:
            self.count += 1


def expect_plain(f, dom, state, words, what):
    """No alarm listed, and the note says why in words."""
    f.check(dom.state() == state, what + ": the panel's state is " + state, dom.panel)
    f.check(words in dom.note, what + ": it says \"" + words + "\"", dom.note)
    f.check(not dom.alarms, what + ": no alarm listed", [a["title"] for a in dom.alarms])
    f.check("No active alarms" not in dom.note, what + ": not said to have no alarms", dom.note)


def case_every_kind(args, f):
    """Every kind, on each sensor it can have, titled as the program titles
    it, with when it began and whether it is acknowledged."""
    titles = subprocess.run([args.titles], capture_output=True, text=True, check=True).stdout
    expected = []
    alarms = []
    for i, line in enumerate(titles.splitlines()):
        word, sensor, title = line.split("\t")
        acknowledged = i % 2 == 1
        alarms.append({"kind": word, "sensor": None if sensor == "null" else int(sensor),
                       "since": "2026-03-01T12:00:02.000+01:00", "acknowledged": acknowledged})
        expected.append((word, "" if sensor == "null" else sensor, title,
                         "yes" if acknowledged else "no"))
    f.check(len(expected) >= 7, "the program has its kinds (%d titles)" % len(expected))
    # One from the day before, as a long-lasting alarm shows it.
    alarms[0]["since"] = "2026-02-28T23:59:59.000+01:00"
    dom, _ = load(args.chromium, args.page, [status(alarms)])
    f.check(dom.state() == "active", "the panel says alarms are active", dom.panel)
    f.check(dom.panel and dom.panel.get("data-count") == str(len(alarms)),
            "it counts %d alarms" % len(alarms), dom.panel)
    f.check(dom.note == "%d active alarms:" % len(alarms), "its note counts them", dom.note)
    shown = [(a["attrs"].get("data-kind"), a["attrs"].get("data-sensor"), a["title"],
              a["attrs"].get("data-acknowledged")) for a in dom.alarms]
    f.check(shown == expected, "each alarm has the program's title, in the file's order", shown)
    acks = [a["ack"] for a in dom.alarms]
    f.check(acks == ["Acknowledged" if e[3] == "yes" else "Not acknowledged" for e in expected],
            "each says whether it is acknowledged", acks)
    since = [a["since"] for a in dom.alarms[:2]]
    f.check(since == ["since 2026-02-28 23:59:59 (12 h 05 min)", "since 12:00:02 (5 min 30 s)"],
            "since when: the day when not the status's own, and for how long", since)


def case_one_alarm(args, f):
    dom, requests = load(args.chromium, args.page, [status(ONE_ALARM)])
    f.check(dom.state() == "active" and dom.note == "1 active alarm:",
            "one alarm: active, said in words", (dom.panel, dom.note))
    titles = [(a["title"], a["ack"]) for a in dom.alarms]
    f.check(titles == [("Deviation on sensor 1", "Not acknowledged")], "it is listed", titles)
    f.check(dom.panel.get("data-age") in ("0", "1", "2"), "the status is seen as fresh",
            dom.panel.get("data-age"))
    f.check(len(requests) >= 3 and len(set(requests)) == len(requests),
            "status.json is fetched every 2 s, each at a new address (%d in 5 s)" % len(requests),
            requests)


def case_no_alarms(args, f):
    dom, _ = load(args.chromium, args.page, [status([])])
    f.check(dom.state() == "none", "an empty list: nothing alarming", dom.panel)
    f.check(dom.note == "No active alarms.", "it says there are none", dom.note)
    f.check(not dom.alarms and dom.panel.get("data-count") == "0", "nothing listed", dom.alarms)


def case_older_quorvin(args, f):
    dom, _ = load(args.chromium, args.page, [status(drop_alarms=True)])
    expect_plain(f, dom, "unknown", "Alarms unknown", "a status without alarms")


def case_unreadable(args, f):
    good = status(ONE_ALARM)
    bodies = [
        ("a status cut short", good[: len(good) // 2]),
        ("alarms that are not a list", status({"kind": "deviation"})),
        ("a file that is not an object", b"null"),
        ("no status.json at all", None),
    ]
    for what, body in bodies:
        dom, _ = load(args.chromium, args.page, [body], budget_ms=3000)
        expect_plain(f, dom, "unreadable", "Alarms unknown", what)
        f.check(int((dom.panel or {}).get("data-failures", "0")) >= 1,
                what + ": counted as a failure", dom.panel)


def case_stale(args, f):
    for what, alarms in (("with an alarm", ONE_ALARM), ("with none", [])):
        dom, _ = load(args.chromium, args.page, [status(alarms)], age_s=30)
        f.check(dom.state() == "stale", "a status 30 s old " + what + " is stale", dom.panel)
        f.check("STALE: the status is" in dom.note and "alarms now are unknown" in dom.note,
                "it says so in words", dom.note)
        f.check(int(dom.panel.get("data-age", "0")) >= 30, "its age by the server's clock",
                dom.panel.get("data-age"))
        f.check(len(dom.alarms) == len(alarms), "the last known alarms stay, marked old",
                [a["title"] for a in dom.alarms])


def case_idle_module(args, f):
    """Without a module that answers Quorvin writes the status only at start:
    an old file is then no sign of a stopped Quorvin."""
    for module, words in (("not_responding", "The module did not answer at start."),
                          ("demo", "Quorvin runs without a module (demo mode).")):
        dom, _ = load(args.chromium, args.page, [status([], module=module)], age_s=30)
        f.check(dom.state() == "none", module + ": not stale, no alarms", dom.panel)
        f.check(dom.note == words + " No active alarms.", module + ": said in words", dom.note)
        f.check(dom.panel.get("data-module") == module, module + ": in data-module", dom.panel)


def case_changes(args, f):
    """The page follows the file: an alarm that appears, a file that goes
    away (the old list does not stay as if current), a file that comes back."""
    dom, _ = load(args.chromium, args.page, [status([]), status([]), status(ONE_ALARM)])
    f.check(dom.state() == "active" and len(dom.alarms) == 1, "an alarm raised later is shown",
            (dom.panel, len(dom.alarms)))
    dom, _ = load(args.chromium, args.page, [status(ONE_ALARM), None])
    expect_plain(f, dom, "unreadable", "Alarms unknown", "status.json gone after an alarm")
    dom, _ = load(args.chromium, args.page, [b"{", status(ONE_ALARM)])
    f.check(dom.state() == "active" and len(dom.alarms) == 1, "a broken file, then a good one",
            (dom.panel, len(dom.alarms)))
    dom, _ = load(args.chromium, args.page, [status(ONE_ALARM), status([])])
    f.check(dom.state() == "none" and not dom.alarms, "an alarm that clears leaves the list",
            (dom.panel, len(dom.alarms)))


def case_stopped(args, f):
    """Quorvin writes "stopped" as it closes, and nothing after: the file
    stays stopped however old it grows."""
    for age_s in (0, 30, 86400):
        dom, _ = load(args.chromium, args.page, [status([], module="stopped")], age_s=age_s)
        expect_plain(f, dom, "stopped", "Quorvin has stopped",
                     "a Quorvin that stopped %d s ago" % age_s)


def case_undated(args, f):
    """A status whose age cannot be told, or whose keys may mean something
    else, is not called alarm-free."""
    cases = [
        ("no Last-Modified and a time that is not one", "age cannot be told",
         dict(statuses=[status([], when="yesterday, about noon")], last_modified=False)),
        ("a file dated an hour ahead of the server", "ahead of the server's clock",
         dict(statuses=[status([])], age_s=-3600)),
        ("no Last-Modified and a time an hour ahead", "ahead of the server's clock",
         dict(statuses=[status([], when=now_text(3600))], last_modified=False)),
        ("a later format", "format this page does not read (format: 2)",
         dict(statuses=[status([], format=2)])),
        ("no format", "format this page does not read (format: none given)",
         dict(statuses=[status([], format=None)])),
    ]
    for what, words, how in cases:
        dom, _ = load(args.chromium, args.page, budget_ms=3000, **how)
        expect_plain(f, dom, "unknown", "Alarms unknown", what)
        f.check(words in dom.note, what + ": says why", dom.note)
        if "format" not in what:
            f.check(dom.panel and dom.panel.get("data-age") == "unknown", what + ": age unknown",
                    dom.panel)
    # The alarms of an undated file stay listed under that note.
    dom, _ = load(args.chromium, args.page, [status(ONE_ALARM)], age_s=-3600, budget_ms=3000)
    f.check(dom.state() == "unknown" and dom.note.endswith("In the file:"),
            "an alarm in a file from the future: unknown", (dom.panel, dom.note))
    f.check([a["title"] for a in dom.alarms] == ["Deviation on sensor 1"], "it is still listed",
            [a["title"] for a in dom.alarms])
    # Without Last-Modified the file's own time still dates it.
    dom, _ = load(args.chromium, args.page, [status([], when=now_text())], last_modified=False,
                  budget_ms=3000)
    f.check(dom.state() == "none" and dom.note == "No active alarms.",
            "no Last-Modified and a time just written: dated by the file", (dom.panel, dom.note))


def case_many_alarms(args, f):
    """200,000 alarms (no file the program writes): the first are listed,
    the rest counted, and the page goes on fetching."""
    many = [{"kind": "deviation", "sensor": 1 + i % 2, "since": "2026-03-01T12:00:02.000+01:00",
             "acknowledged": i == 0} for i in range(200000)]
    dom, requests = load(args.chromium, args.page, [status(many)])
    f.check(dom.state() == "active" and dom.note == "200000 active alarms:",
            "all of them counted", (dom.panel, dom.note))
    f.check(dom.panel and dom.panel.get("data-count") == "200000"
            and dom.panel.get("data-listed") == "20", "20 listed", dom.panel)
    f.check(len(dom.alarms) == 20 and dom.alarms[0]["ack"] == "Acknowledged"
            and dom.alarms[1]["attrs"].get("data-sensor") == "2",
            "the first ones, in the file's order", len(dom.alarms))
    f.check(dom.more == "\u2026 and 199980 more, not listed.", "it says how many more", dom.more)
    f.check(len(requests) >= 2, "the page went on fetching (%d in 5 s)" % len(requests))
    dom, _ = load(args.chromium, args.page, [status(many[:20])], budget_ms=3000)
    f.check(len(dom.alarms) == 20 and dom.more is None, "20 alarms: all listed, none more",
            (len(dom.alarms), dom.more))


def case_foreign_text(args, f):
    """Text from the file is shown as text, never as markup; a kind the page
    does not know is still shown, by its word."""
    marked = "<img src=x onerror=document.title='owned'>"
    alarms = [{"kind": marked, "sensor": 2, "since": marked, "acknowledged": "yes"},
              {"kind": "future_kind", "sensor": None, "since": None},
              42]
    dom, _ = load(args.chromium, args.page, [status(alarms)])
    titles = [a["title"] for a in dom.alarms]
    f.check(titles == ["Alarm \u201c" + marked + "\u201d on sensor 2", "Alarm \u201cfuture_kind\u201d",
                       "An alarm this page cannot read"], "every entry is listed, as text", titles)
    f.check(not any(i.get("src") == "x" for i in dom.images), "no element made from the file",
            dom.images)
    acks = [a["attrs"].get("data-acknowledged") for a in dom.alarms]
    f.check(acks == ["no", "no", "no"], "only true means acknowledged", acks)
    f.check(dom.alarms[0]["since"] == "since " + marked and dom.alarms[1]["since"] == "since: unknown",
            "a since that is not a time is shown as it is", [a["since"] for a in dom.alarms])


def picture(width, height):
    """A picture of its own size, to tell which file the page shows. PNG,
    which the standard library can write: a browser reads an image by its
    content, whatever its name says."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data +
                zlib.crc32(kind + data).to_bytes(4, "big"))
    rows = b"".join(b"\0" + b"\x20\xc0\x20" * width for _ in range(height))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def module_list(*names, version=1):
    """modules.json as the program writes it, one entry for each name."""
    return json.dumps({"version": version, "modules": [
        {"module": name, "serial": "S9040401", "port": "1-1.%d" % i, "simulated": False,
         "picture": "Webpict.jpg" if name == "default" else "Webpict-%s.jpg" % name,
         "status": "status.json" if name == "default" else "status-%s.json" % name,
         "prometheus": "quorvin.prom" if name == "default" else "quorvin-%s.prom" % name,
         "pid": 4242 + i, "user": "lab", "since": "2026-12-13T15:00:00+01:00"}
        for i, name in enumerate(names)]}).encode()


# Two modules' files in one served folder, each picture of its own width:
# the default module without alarms, bath with one.
TWO_MODULES = {
    "Webpict.jpg": picture(64, 40), "status.json": status([], when=now_text()),
    "Webpict-bath.jpg": picture(96, 40), "status-bath.json": status(ONE_ALARM, when=now_text()),
}


def shows(f, dom, what, width, alarms):
    """The page shows the picture `width` pixels wide and the alarm titles."""
    f.check(dom.frame.get("data-width") == str(width) and int(dom.frame.get("data-loads", 0)) >= 2,
            what + ": its own picture, fetched again", dom.frame)
    f.check([a["title"] for a in dom.alarms] == alarms
            and int(dom.panel.get("data-fetches", 0)) >= 2,
            what + ": its own alarms, fetched again", (dom.panel, [a["title"] for a in dom.alarms]))


def fetched(dom):
    """The files the page asked for, without the query that defeats caches."""
    return {urllib.parse.urlsplit(path).path for path in dom.served}


def case_named_module(args, f):
    """?module=bath shows bath's picture and alarms and links to the others;
    the default module's page shows its own files, and links too."""
    files = dict(TWO_MODULES, **{"modules.json": module_list("bath", "default", "oven")})
    dom, _ = load(args.chromium, args.page, [], files=files, query="?module=bath")
    shows(f, dom, "bath", 96, ["Deviation on sensor 1"])
    f.check(fetched(dom) == {"/webpict.html", "/Webpict-bath.jpg", "/status-bath.json",
                             "/modules.json"}, "bath's files alone are fetched", fetched(dom))
    f.check(dom.title == "Quorvin (bath)", "the title names the module", dom.title)
    f.check(dom.links() == [("bath", None), ("default", "/webpict.html"),
                            ("oven", "?module=oven")],
            "a link to each other module, bath marked as shown", dom.links())
    f.check(dom.note == "1 active alarm:", "bath's alarm is active", dom.note)

    dom, _ = load(args.chromium, args.page, [], files=files)
    shows(f, dom, "default", 64, [])
    f.check(fetched(dom) == {"/webpict.html", "/Webpict.jpg", "/status.json", "/modules.json"},
            "the default module's files alone are fetched", fetched(dom))
    f.check(dom.title == "Quorvin", "the default module's title as before", dom.title)
    f.check(dom.links() == [("bath", "?module=bath"), ("default", None),
                            ("oven", "?module=oven")], "links from the default module too",
            dom.links())
    dom, _ = load(args.chromium, args.page, [], files=files, query="?module=default",
                  budget_ms=3000)
    f.check(dom.frame.get("data-width") == "64" and dom.title == "Quorvin",
            "?module=default is the default module", (dom.frame, dom.title))

    # Entries that name no module are left out; text from the list is text.
    marked = "<img src=x onerror=document.title='owned'>"
    odd = json.dumps({"version": 1, "modules": [
        {"module": marked}, {"module": "../status"}, {"module": "x" * 33}, {"module": 7},
        None, {"module": "oven"}, {"module": "oven"}, {"module": "bath"}]}).encode()
    dom, _ = load(args.chromium, args.page, [], files=dict(TWO_MODULES, **{"modules.json": odd}),
                  query="?module=bath", budget_ms=3000)
    f.check(dom.links() == [("oven", "?module=oven"), ("bath", None)],
            "only names are linked, each once", dom.links())
    f.check(not any(i.get("src") == "x" for i in dom.images), "no element made from the list",
            dom.images)


def case_no_module_list(args, f):
    """Without modules.json, or with one the page cannot read, there are no
    links and the module is shown all the same."""
    lists = [("no modules.json", None), ("modules.json cut short", module_list("bath")[:30]),
             ("a later version", module_list("bath", "oven", version=2)),
             ("not a list", b'{"version": 1, "modules": {"module": "oven"}}')]
    for what, body in lists:
        files = dict(TWO_MODULES)
        if body is not None:
            files["modules.json"] = body
        dom, _ = load(args.chromium, args.page, [], files=files)
        f.check(dom.links() is None, what + ": the default module's page has no modules line",
                dom.modules)
        shows(f, dom, what + ", default", 64, [])
        f.check(dom.state() == "none" and dom.note == "No active alarms.",
                what + ": the default module's alarms as always", (dom.panel, dom.note))
        dom, _ = load(args.chromium, args.page, [], files=files, query="?module=bath")
        f.check(dom.links() == [("bath", None)], what + ": bath's page names bath, no link",
                dom.links())
        shows(f, dom, what + ", bath", 96, ["Deviation on sensor 1"])
    # A module that the list names alone, the one shown: nothing to link.
    dom, _ = load(args.chromium, args.page, [], budget_ms=3000,
                  files=dict(TWO_MODULES, **{"modules.json": module_list("default")}))
    f.check(dom.links() is None, "only the default module running: no modules line", dom.modules)
    # A named module whose files are not there: said as for the default one.
    dom, _ = load(args.chromium, args.page, [], files={}, query="?module=oven", budget_ms=3000)
    f.check(dom.state() == "unreadable" and "status-oven.json could not be fetched" in dom.note,
            "a module without files: its status file named", dom.note)


def case_bad_name(args, f):
    """An address whose module is no name is refused in words; nothing is
    fetched, and the text is shown only as text."""
    marked = "<img src=x onerror=document.title='owned'>"
    queries = [
        ("markup", "?module=" + urllib.parse.quote(marked), marked[:40] + "\u2026"),
        ("a path", "?module=..%2Fstatus", "../status"),
        ("a dot", "?module=bath.jpg", "bath.jpg"),
        ("33 characters", "?module=" + "a" * 33, "a" * 33),
        ("a letter beyond ASCII", "?module=b%C3%A4th", "b\u00e4th"),
        ("nothing", "?module=", "\u201c\u201d"),
        ("two names", "?module=bath&module=oven", "bath, oven"),
    ]
    files = dict(TWO_MODULES, **{"modules.json": module_list("bath", "default")})
    for what, query, shown in queries:
        dom, _ = load(args.chromium, args.page, [], files=files, query=query, budget_ms=2000)
        f.check(dom.refused is not None and "not a module's name" in dom.refused and
                shown in dom.refused, what + ": refused, saying what was asked", dom.refused)
        f.check(fetched(dom) == {"/webpict.html"}, what + ": nothing fetched", dom.served)
        f.check(dom.state() == "refused" and not dom.alarms and dom.links() is None,
                what + ": no alarms, no links", (dom.panel, dom.modules))
        f.check(not any(i.get("src") == "x" for i in dom.images) and dom.title == "Quorvin",
                what + ": no element made from the address", (dom.images, dom.title))


def case_recipe(args, f):
    """The web page's recipe as written, in a scratch root, for a PC whose
    settings file names two modules: each one's picture and status are
    linked beside the page, and modules.json; the page served from there
    shows bath's own files."""
    root = tempfile.mkdtemp(prefix="quorvin-page-recipe-")
    try:
        home = os.path.join(root, "home", "operator")
        data = os.path.join(home, ".local", "share")
        os.makedirs(os.path.join(data, "quorvin"))
        os.makedirs(os.path.join(home, ".config", "quorvin"))
        os.makedirs(os.path.join(root, "usr", "share", "quorvin"))
        shutil.copy(args.page, os.path.join(root, "usr", "share", "quorvin", "webpict.html"))
        with open(os.path.join(home, ".config", "quorvin", "quorvin.conf"), "w") as conf:
            conf.write("[record]\nenabled=true\n\n[module.bath]\nport=1-1.2\n\n"
                       "[module.oven-2]\nserial=S9040401\n")
        written = dict(TWO_MODULES, **{"modules.json": module_list("bath", "default")})
        for name, body in written.items():
            folder = data if name.startswith("Webpict") else os.path.join(data, "quorvin")
            with open(os.path.join(folder, name), "wb") as out:
                out.write(body)
        # The recipe's lines, its system paths under the root; the server is
        # this test's own.
        script = "\n".join(": skipped here" if line.startswith("python3 -m http.server")
                           else re.sub(r"(?<![\w./~$-])/(etc|usr)/", root + r"/\1/", line)
                           for line in docs_block(args.docs, "web-recipe").splitlines())
        env = dict(os.environ, HOME=home)
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env.pop(key, None)
        run = subprocess.run(["sh", "-eu", "-c", script], env=env, capture_output=True, text=True)
        f.check(run.returncode == 0, "the recipe runs", run.stdout + run.stderr)
        web = os.path.join(home, "quorvin-web")
        links = sorted(n for n in os.listdir(web) if os.path.islink(os.path.join(web, n)))
        f.check(links == ["Webpict-bath.jpg", "Webpict-oven-2.jpg", "Webpict.jpg", "modules.json",
                          "status-bath.json", "status-oven-2.json", "status.json"],
                "a link to each module's picture and status, and to modules.json", links)
        served = {}
        for name in links:
            if os.path.exists(os.path.join(web, name)):
                with open(os.path.join(web, name), "rb") as linked:
                    served[name] = linked.read()
        f.check(served == written, "each link reaches the file Quorvin writes", sorted(served))
    finally:
        shutil.rmtree(root)
    dom, _ = load(args.chromium, args.page, [], files=served, query="?module=bath")
    shows(f, dom, "bath through the recipe's links", 96, ["Deviation on sensor 1"])
    f.check(dom.links() == [("bath", None), ("default", "/webpict.html")],
            "its links through the recipe's modules.json", dom.links())


CASES = {
    "TheRecipeLinksEachModulesFiles": case_recipe,
    "ANamedModuleShowsItsOwnFilesAndLinksToTheOthers": case_named_module,
    "WithoutAListOfModulesThereAreNoLinks": case_no_module_list,
    "AnAddressThatNamesNoModuleIsRefused": case_bad_name,
    "EveryKindWithTheProgramsTitle": case_every_kind,
    "OneAlarmFetchedEveryTwoSeconds": case_one_alarm,
    "NoAlarmsIsNothingAlarming": case_no_alarms,
    "AStatusWithoutAlarmsSaysTheyAreUnknown": case_older_quorvin,
    "AnUnreadableStatusIsSaidPlainly": case_unreadable,
    "AStaleStatusIsSaidPlainly": case_stale,
    "AModuleThatDidNotAnswerIsNotCalledStale": case_idle_module,
    "ThePageFollowsTheFile": case_changes,
    "AStoppedQuorvinWatchesNoAlarms": case_stopped,
    "AStatusThatCannotBeDatedOrReadIsUnknown": case_undated,
    "ManyAlarmsAreCountedAndTheFirstListed": case_many_alarms,
    "TextFromTheFileIsShownAsText": case_foreign_text,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--page", required=True)
    parser.add_argument("--titles", required=True)
    parser.add_argument("--docs", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs"))
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    args = parser.parse_args()
    if not os.access(args.chromium, os.X_OK):
        print("SKIP: needs chromium (Debian: chromium)")
        return SKIP
    f = Failures()
    CASES[args.case](args, f)
    print("%s: %s" % (args.case, "passed" if f.count == 0 else "%d checks failed" % f.count))
    return 1 if f.count else 0


if __name__ == "__main__":
    sys.exit(main())
