"""Nothing leaves the embedded page: no request of the page reaches a server,
the window cannot be sent elsewhere, and the page does not run framed.

The test process moves into a network namespace of its own (root, as CI
runs) where only the loopback device exists, and a recording HTTP server
listens on port 80 of it, so every address the web view could resolve to
the loopback address ends there. The real binary runs inside the same
namespace. When the kernel refuses a namespace of our own the tests are
skipped and say why; every other failure to set it up is an error.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import ctypes
import fcntl
import http.client
import http.server
import os
import socket
import socketserver
import shutil
import struct
import tempfile
import threading
import time
import unittest

import harness

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1

# The hosts a page might try: the policy's IPC and file-asset hosts, which
# resolve to the loopback address, and the loopback address itself.
# One cache folder for every run of this module: the first run compiles the
# content filter into it, the later runs load the compiled filter, so both
# ways are proved to block.
SHARED_CACHE = None

TARGETS = ["http://ipc.localhost", "http://asset.localhost", "http://127.0.0.1"]


def enter_network_namespace():
    """Moves this process into a new network namespace with the loopback
    device up. Answers None, or the kernel's reason when it refused the
    namespace (the only case in which the caller may skip)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        return f"the kernel refused a network namespace of our own: {os.strerror(err)} (os error {err})"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        ifreq = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s.fileno(), SIOCGIFFLAGS, ifreq))[1]
        fcntl.ioctl(s.fileno(), SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
    return None


class Recorder:
    """Every connection and request that reaches port 80 of the loopback
    addresses. Answers each request generously (any origin, the content
    type the request looks for), so that nothing but the app itself stands
    between a page request and this log."""

    def __init__(self):
        self.lock = threading.Lock()
        self.connections = []
        self.requests = []
        self.servers = []

    def seen(self):
        with self.lock:
            return list(self.connections), list(self.requests)

    def start(self):
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def handle_one_request(self):
                self.raw_requestline = self.rfile.readline(65537)
                if not self.raw_requestline or not self.parse_request():
                    return
                with recorder.lock:
                    recorder.requests.append((self.command, self.headers.get("Host"), self.path))
                kinds = {"/x.js": "text/javascript", "/x.css": "text/css",
                         "/events": "text/event-stream", "/x.png": "image/png"}
                body = b"data: x\n\n" if self.path == "/events" else b"/* */"
                self.send_response(200)
                self.send_header("Content-Type", kinds.get(self.path, "text/plain"))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

            def verify_request(self, request, client_address):
                with recorder.lock:
                    recorder.connections.append(client_address)
                return True

        class Server6(Server):
            address_family = socket.AF_INET6

        self.servers.append(Server(("127.0.0.1", 80), Handler))
        try:
            self.servers.append(Server6(("::1", 80), Handler))
        except OSError:
            pass  # no IPv6 in this kernel: nothing can reach ::1 either
        for server in self.servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()


# Each probe is a page script body that resolves with what came of its
# request; a probe that hears nothing within the time resolves "silent".
PROBE = """
const done = arguments[arguments.length - 1];
const base = arguments[0];
const timeout = new Promise((r) => setTimeout(() => r('silent'), 2500));
Promise.race([(async () => { @BODY@ })(), timeout])
  .then((v) => done(String(v)), (e) => done('threw ' + (e && e.name)));
"""

PROBES = [
    ("fetch", "return fetch(base + '/fetch').then((r) => 'status ' + r.status, (e) => e.name);"),
    ("fetch without cors", "return fetch(base + '/no-cors', {mode: 'no-cors'}).then((r) => r.type, (e) => e.name);"),
    ("XHR", "return new Promise((r) => { const x = new XMLHttpRequest(); x.open('GET', base + '/xhr');"
            "x.onload = () => r('status ' + x.status); x.onerror = () => r('error'); x.send(); });"),
    ("beacon", "return String(navigator.sendBeacon(base + '/beacon', 'x'));"),
    ("event source", "return new Promise((r) => { const s = new EventSource(base + '/events');"
                     "s.onmessage = () => { s.close(); r('message'); }; s.onerror = () => { s.close(); r('error'); }; });"),
    ("worker", "return new Promise((r) => { let w; try { w = new Worker(base + '/x.js'); } catch (e) { r(e.name); return; }"
               "w.onerror = () => r('error'); w.onmessage = () => r('message'); });"),
    ("fetch from a blob worker",
     "const src = 'fetch(' + JSON.stringify(base + '/from-worker') + ').then(() => postMessage(\\'fetched\\'),"
     " (e) => postMessage(e.name));';"
     "const w = new Worker(URL.createObjectURL(new Blob([src], {type: 'text/javascript'})));"
     "return new Promise((r) => { w.onmessage = (e) => { w.terminate(); r(e.data); }; w.onerror = () => r('error'); });"),
    ("image", "return new Promise((r) => { const i = new Image(); i.onload = () => r('loaded');"
              "i.onerror = () => r('error'); i.src = base + '/x.png'; });"),
    ("style sheet", "return new Promise((r) => { const l = document.createElement('link'); l.rel = 'stylesheet';"
                    "l.href = base + '/x.css'; l.onload = () => r('loaded'); l.onerror = () => r('error');"
                    "document.head.appendChild(l); });"),
    ("style background image",
     "const d = document.createElement('div'); d.style.width = d.style.height = '4px';"
     "d.style.backgroundImage = 'url(' + base + '/bg.png)'; document.body.appendChild(d);"
     "return new Promise((r) => setTimeout(() => { d.remove(); r('placed'); }, 800));"),
    ("script", "return new Promise((r) => { const s = document.createElement('script'); s.src = base + '/x.js';"
               "s.onload = () => r('loaded'); s.onerror = () => r('error'); document.head.appendChild(s); });"),
    ("web socket", "return new Promise((r) => { let s; try { s = new WebSocket(base.replace('http', 'ws') + '/ws'); }"
                   " catch (e) { r(e.name); return; } s.onopen = () => r('open'); s.onerror = () => r('error'); });"),
    ("frame", "const f = document.createElement('iframe'); f.src = base + '/frame'; document.body.appendChild(f);"
              "return new Promise((r) => setTimeout(() => { f.remove(); r('placed'); }, 800));"),
    ("prefetch link", "const l = document.createElement('link'); l.rel = 'prefetch'; l.href = base + '/prefetch';"
                      "document.head.appendChild(l); return new Promise((r) => setTimeout(() => { l.remove(); r('placed'); }, 800));"),
]


RECORDER = None


def setUpModule():
    global RECORDER
    refused = enter_network_namespace()
    if refused:
        raise unittest.SkipTest(refused)
    RECORDER = Recorder()
    RECORDER.start()


def tearDownModule():
    if SHARED_CACHE:
        shutil.rmtree(SHARED_CACHE, ignore_errors=True)
    if RECORDER:
        RECORDER.stop()


class AppInNamespace(unittest.TestCase):
    """One run of the app per class, inside the namespace of this module,
    where port 80 of the loopback addresses records whatever reaches it."""

    @classmethod
    def setUpClass(cls):
        global SHARED_CACHE
        if SHARED_CACHE is None:
            SHARED_CACHE = tempfile.mkdtemp(prefix="qiron-e2e-webguard-cache-")
        cls.recorder = RECORDER
        cls.app = harness.App(env={"XDG_CACHE_HOME": SHARED_CACHE}).start()
        try:
            cls.app.wait_loaded()
            cls.app.wait_for("return !!(window.storage && window.storage.ready);")
            cls.app.execute_async("const done = arguments[0];"
                                  "window.storage.ready().then(() => done(true), () => done(false));")
        except Exception:
            cls.app.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def setUp(self):
        # The document the test started with: a reload or another document
        # would lose it.
        self.mark = f"mark-{time.monotonic_ns()}"
        self.app.execute("window.__webguardMark = arguments[0];", self.mark)

    def assert_page_still_serves(self):
        got = self.app.execute("return [location.href, window.__webguardMark || null];")
        self.assertEqual(got, ["qiron://localhost/index.html", self.mark])
        self.assertEqual(self.app.invoke("qiron_db_ping"), "ok|" + str(self.app.db_path))


class NoRequestLeaves(AppInNamespace):
    def test_the_recorder_hears_a_request_from_outside_the_app(self):
        # The recorder itself works in this namespace, so its silence below
        # means the app sent nothing.
        before = len(self.recorder.seen()[1])
        conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=5)
        try:
            conn.request("GET", "/self-check", headers={"Host": "ipc.localhost"})
            response = conn.getresponse()
            response.read()
            self.assertEqual(response.status, 200)
        finally:
            conn.close()
        requests = self.recorder.seen()[1]
        self.assertEqual(requests[before:], [("GET", "ipc.localhost", "/self-check")])

    def test_no_page_request_reaches_the_loopback_server(self):
        for target in TARGETS:
            for name, body in PROBES:
                with self.subTest(target=target, probe=name):
                    before = self.recorder.seen()
                    outcome = self.app.execute_async(PROBE.replace("@BODY@", body), target)
                    time.sleep(0.2)
                    after = self.recorder.seen()
                    self.assertEqual((after[0][len(before[0]):], after[1][len(before[1]):]), ([], []),
                                     f"{name} to {target} reached the server (page saw {outcome!r})")
                    # A request the page believes went through would be worse still.
                    self.assertNotIn(outcome, {"status 200", "opaque", "message", "loaded", "open", "fetched"},
                                     f"{name} to {target}")
        self.assert_page_still_serves()


class NavigationRefused(AppInNamespace):
    def test_main_frame_navigation_elsewhere_is_refused(self):
        cases = [
            ("about:blank", "location.href = 'about:blank';"),
            ("about:srcdoc", "location.href = 'about:srcdoc';"),
            ("a data document", "location.href = 'data:text/html,<p>elsewhere</p>';"),
            ("a blob document", "location.href = URL.createObjectURL(new Blob(['<p>x</p>'], {type: 'text/html'}));"),
            ("the loopback server", "location.href = 'http://127.0.0.1/page';"),
            ("the IPC host", "location.assign('http://ipc.localhost/page');"),
            ("replace with about:blank", "location.replace('about:blank');"),
            ("a form posted elsewhere",
             "const f = document.createElement('form'); f.method = 'post'; f.action = 'http://127.0.0.1/form';"
             "document.body.appendChild(f); f.submit();"),
            ("a new window", "window.open('about:blank');"),
        ]
        for name, script in cases:
            with self.subTest(case=name):
                before = self.recorder.seen()
                self.app.execute(script)
                time.sleep(0.8)
                self.assert_page_still_serves()
                after = self.recorder.seen()
                self.assertEqual(after[1][len(before[1]):], [], name)


class FramesRefused(AppInNamespace):
    def test_frames_get_no_api_and_no_answers(self):
        # Frames of every kind the page can make: what each sees of the
        # host and what the message channel answers when it is used from
        # there (a frame cannot know the launch key).
        got = self.app.execute_async("""
const done = arguments[arguments.length - 1];
const kinds = {
  blank: (f) => {},
  srcdoc: (f) => { f.srcdoc = '<p>x</p>'; },
  data: (f) => { f.src = 'data:text/html,<p>x</p>'; },
  blob: (f) => { f.src = URL.createObjectURL(new Blob(['<p>x</p>'], {type: 'text/html'})); },
  sandboxed: (f) => { f.sandbox = 'allow-scripts allow-same-origin'; f.srcdoc = '<p>x</p>'; },
};
const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', String(e && e.message)]);
(async () => {
  const out = {};
  for (const [name, set] of Object.entries(kinds)) {
    const f = document.createElement('iframe');
    set(f);
    document.body.appendChild(f);
    await new Promise((r) => setTimeout(r, 500));
    let w = null;
    try { w = f.contentWindow; void w.document; } catch (e) { w = null; }
    if (!w) { out[name] = 'not reachable'; f.remove(); continue; }
    const ch = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.qiron;
    out[name] = {
      api: typeof w.__QIRON__, ipc: typeof w.__QIRON_IPC__,
      reply: ch ? await settle(ch.postMessage(['', 'qiron_db_ping', '{}'])) : 'no channel',
    };
    f.remove();
  }
  return out;
})().then(done, (e) => done('failed ' + e));
""")
        self.assertIsInstance(got, dict, got)
        self.assertEqual(len(got), 5, got)
        for name, seen in got.items():
            with self.subTest(frame=name):
                if seen == "not reachable":
                    continue
                self.assertEqual(seen["api"], "undefined", seen)
                self.assertEqual(seen["ipc"], "undefined", seen)
                self.assertIn(seen["reply"], ["no channel", ["err", "Command qiron_db_ping not allowed by ACL"]])
        self.assert_page_still_serves()

    def test_the_app_page_does_not_run_framed(self):
        # The app page framed by its own origin and by documents the page
        # can make: none of them may run the page's storage (which, without
        # the host's bridge, would open IndexedDB "qiron-db" behind the
        # journal's back).
        got = self.app.execute_async("""
const done = arguments[arguments.length - 1];
const inner = '<iframe src="qiron://localhost/index.html"></iframe>';
const kinds = {
  'the app page itself': (f) => { f.src = 'index.html'; },
  'a data document': (f) => { f.src = 'data:text/html,' + encodeURIComponent(inner); },
  'a blob document': (f) => { f.src = URL.createObjectURL(new Blob([inner], {type: 'text/html'})); },
  'a srcdoc document': (f) => { f.srcdoc = inner; },
};
const databases = async () => (await indexedDB.databases()).map((d) => d.name);
(async () => {
  const out = {};
  for (const [name, set] of Object.entries(kinds)) {
    // The top page keeps its data in the native store: a "qiron-db" can
    // only come from the framed page.
    await new Promise((r) => { const q = indexedDB.deleteDatabase('qiron-db'); q.onsuccess = q.onerror = r; });
    const f = document.createElement('iframe');
    set(f);
    document.body.appendChild(f);
    await new Promise((r) => setTimeout(r, 3000));
    let ran = null;
    try { const w = f.contentWindow; ran = {storage: typeof w.storage, react: typeof w.React}; } catch (e) { ran = 'not reachable'; }
    out[name] = {ran, databases: await databases()};
    f.remove();
  }
  return out;
})().then(done, (e) => done('failed ' + e));
""")
        self.assertIsInstance(got, dict, got)
        self.assertEqual(len(got), 4, got)
        for name, seen in got.items():
            with self.subTest(framed_by=name):
                self.assertNotIn("qiron-db", seen["databases"], seen)
                if isinstance(seen["ran"], dict):
                    self.assertEqual(seen["ran"], {"storage": "undefined", "react": "undefined"}, seen)
        self.assert_page_still_serves()


if __name__ == "__main__":
    unittest.main()
