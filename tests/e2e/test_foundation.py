"""The real binary in a real window: start-up, the page, IPC and the store.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import shutil
import sqlite3
import tempfile
import time
import unittest
from pathlib import Path

import harness

TITLE = "قیرون — برنامه\u200cریزی · اجرا · بهبود"

# A page script that loads an image and answers "loaded" or "error".
IMAGE = ("return new Promise((r) => { const i = new Image(); i.onload = () => r('loaded');"
         "i.onerror = () => r('error'); i.src = '%s'; });")


class RunningApp(harness.SharedAppCase):
    """Checks that share one run of the app."""

    def test_window_title_size_and_place(self):
        win = self.app.x_window()
        self.assertIsNotNone(win, "no mapped X window of the app\n" + self.app.log())
        self.assertEqual(win["title"], TITLE)
        self.assertEqual((win["width"], win["height"]), (1280, 800), win)
        # Centred on the 1920 x 1080 screen of run.sh.
        self.assertEqual((win["x"], win["y"]), ((1920 - 1280) // 2, (1080 - 800) // 2), win)
        rect = self.app.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1280, 800), rect)
        inner = self.app.execute("return [innerWidth, innerHeight];")
        self.assertEqual(inner, [1280, 800])

    def test_page_is_the_embedded_host_page(self):
        got = self.app.execute("""return {
            href: location.href, origin: location.origin, secure: window.isSecureContext,
            host: window.__QIRON_HOST__, ipc: typeof (window.__QIRON_IPC__ || {}).invoke,
            api: typeof ((window.__QIRON__ || {}).core || {}).invoke,
            label: window.__QIRON__.window.getCurrentWindow().label};""")
        self.assertEqual(got, {"href": "qiron://localhost/index.html", "origin": "qiron://localhost",
                               "secure": True, "host": True, "ipc": "function",
                               "api": "function", "label": "main"})

    def test_page_and_window_carry_the_project_version(self):
        # The version is written once, as the CMake project's; the build
        # generates it into the page and into the configuration, whose
        # application info the WebDriver session reports.
        cache = (harness.build_dir() / "CMakeCache.txt").read_text()
        project = next(line.split("=", 1)[1] for line in cache.splitlines()
                       if line.startswith("CMAKE_PROJECT_VERSION:"))
        self.assertEqual(self.app.execute("return window.QIRON_VERSION;"), project)
        self.assertEqual(self.app.capabilities.get("browserVersion"), project, self.app.capabilities)

    def test_inline_start_up_scripts_ran(self):
        got = self.app.execute("""const r = document.documentElement; return {
            rootClass: r.classList.contains('qiron-desktop-host'),
            bodyClass: document.body.classList.contains('qiron-desktop-host'),
            lang: r.getAttribute('lang'), dir: r.getAttribute('dir')};""")
        self.assertEqual(got, {"rootClass": True, "bodyClass": True, "lang": "fa", "dir": "rtl"})

    # What the served content security policy lets the page do: each case is
    # run in the page, which answers what came of it; the policy violations
    # it raised are gathered with it.
    POLICY_CASES = [
        # name, script (resolves with the outcome), outcome, refused by
        ("eval", "try { return String(eval('1 + 1')); } catch (e) { return e.name; }",
         "EvalError", "script-src"),
        ("a function made from text", "try { return String(new Function('return 2')()); } catch (e) { return e.name; }",
         "EvalError", "script-src"),
        ("an inline event-handler attribute",
         "const b = document.createElement('button'); b.setAttribute('onclick', 'window.__qironClicked = 1');"
         "document.body.appendChild(b); b.click(); b.remove(); return String(window.__qironClicked === 1);",
         "false", "script-src-attr"),
        ("an inline script added at run time",
         "const s = document.createElement('script'); s.textContent = 'window.__qironInlineRan = true;';"
         "document.head.appendChild(s); return String(window.__qironInlineRan === true);", "false", "script-src-elem"),
        ("a script from another origin",
         "return new Promise((r) => { const s = document.createElement('script'); s.src = 'https://example.invalid/x.js';"
         "s.onload = () => r('loaded'); s.onerror = () => r('error'); document.head.appendChild(s); });",
         "error", "script-src-elem"),
        ("a fetch of another origin",
         "return fetch('https://example.invalid/x').then(() => 'fetched', (e) => e.name);", "TypeError", "connect-src"),
        ("a web socket", "try { new WebSocket('wss://example.invalid/'); return 'opened'; } catch (e) { return e.name; }",
         "SecurityError", "connect-src"),
        ("an image from another origin", IMAGE % "https://example.invalid/x.png", "error", "img-src"),
        ("a style sheet from another origin",
         "return new Promise((r) => { const l = document.createElement('link'); l.rel = 'stylesheet';"
         "l.href = 'https://example.invalid/x.css'; l.onload = () => r('loaded'); l.onerror = () => r('error');"
         "document.head.appendChild(l); });", "error", "style-src-elem"),
        ("a font from another origin",
         "return new FontFace('x', 'url(https://example.invalid/f.woff)').load().then(() => 'loaded', (e) => e.name);",
         "NetworkError", "font-src"),
        ("a frame of another origin",
         "const f = document.createElement('iframe'); f.src = 'https://example.invalid/'; document.body.appendChild(f);"
         "return new Promise((r) => setTimeout(() => { f.remove(); r('added'); }, 200));", "added", "frame-src"),
        ("a plug-in object",
         "const o = document.createElement('object'); o.data = 'https://example.invalid/x.swf'; document.body.appendChild(o);"
         "return new Promise((r) => setTimeout(() => { o.remove(); r('added'); }, 200));", "added", "object-src"),
        ("a base address elsewhere",
         "const b = document.createElement('base'); b.href = 'https://example.invalid/'; document.head.appendChild(b);"
         "const at = document.baseURI; b.remove(); return at;", "qiron://localhost/index.html", "base-uri"),
        # What the page itself needs keeps working.
        ("a file of the page", "return fetch('style.css').then((r) => String(r.status), (e) => e.name);", "200", None),
        ("an image from data", IMAGE % "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "loaded", None),
        ("an inline style", "const d = document.createElement('div'); d.setAttribute('style', 'width: 37px');"
         "document.body.appendChild(d); const w = getComputedStyle(d).width; d.remove(); return w;", "37px", None),
        ("a worker from a blob",
         "const w = new Worker(URL.createObjectURL(new Blob(['postMessage(5)'], {type: 'text/javascript'})));"
         "return new Promise((r) => { w.onmessage = (e) => { w.terminate(); r(String(e.data)); };"
         "w.onerror = () => r('error'); });", "5", None),
    ]

    def test_served_policy_refuses_what_is_not_the_embedded_page(self):
        script = """
const done = arguments[arguments.length - 1];
const seen = [];
const heard = (e) => seen.push(e.effectiveDirective);
document.addEventListener('securitypolicyviolation', heard);
const timeout = new Promise((r) => setTimeout(() => r('timeout'), 3000));
Promise.race([(async () => { @BODY@ })(), timeout])
  // Violation reports arrive as tasks of their own, after the outcome.
  .then((outcome) => new Promise((r) => setTimeout(() => r(outcome), 300)))
  .then((outcome) => ({outcome}), (e) => ({outcome: 'failed: ' + e}))
  .then((r) => { document.removeEventListener('securitypolicyviolation', heard); done(Object.assign(r, {seen})); });
"""
        for name, body, outcome, refused_by in self.POLICY_CASES:
            with self.subTest(case=name):
                got = self.app.execute_async(script.replace("@BODY@", body))
                self.assertEqual(got["outcome"], outcome, got)
                self.assertEqual(got["seen"], [refused_by] if refused_by else [], got)

    def test_invoke_ping_write_read_remove(self):
        app = self.app
        self.assertEqual(app.invoke("qiron_db_ping"), "ok|" + str(app.db_path))
        self.assertTrue(app.db_path.is_file(), app.db_path)
        cases = ["plain", "", "قیرون \u200c ✓", '{"a":[1,2]}', "x" * 100_000]
        for value in cases:
            with self.subTest(value=value[:40]):
                self.assertIsNone(app.invoke("qiron_db_set", {"key": "e2e-key", "value": value}))
                self.assertEqual(app.invoke("qiron_db_get", {"key": "e2e-key"}), value)
        self.assertIn("e2e-key", app.invoke("qiron_db_keys"))
        self.assertIsNone(app.invoke("qiron_db_remove", {"key": "e2e-key"}))
        self.assertIsNone(app.invoke("qiron_db_get", {"key": "e2e-key"}))

    def test_refused_commands_reject_with_plain_text(self):
        for command in ["qiron_nope", "Qiron_db_get", "qiron_db_get ", "plugin:window|close",
                        "plugin:window|destroy", "plugin:webview|create_webview", ""]:
            with self.subTest(command=command):
                r = self.app.invoke_raw(command, {"key": "k"})
                self.assertEqual(r, {"ok": False, "type": "string",
                                     "error": f"Command {command} not allowed by ACL"})

    def test_argument_refusal_reaches_the_page_unchanged(self):
        r = self.app.invoke_raw("qiron_db_get", {"Key": "k"})
        self.assertEqual(r, {"ok": False, "type": "string", "error":
                             "invalid args `key` for command `qiron_db_get`: "
                             "command qiron_db_get missing required key key"})

    def test_current_window_close_and_destroy_are_refused(self):
        got = self.app.execute_async("""
const done = arguments[arguments.length - 1];
const w = window.__QIRON__.window.getCurrentWindow();
const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', e]);
Promise.all([settle(w.close()), settle(w.destroy())]).then(done);
""")
        self.assertEqual(got, [["err", "Command plugin:window|close not allowed by ACL"],
                               ["err", "Command plugin:window|destroy not allowed by ACL"]])
        self.assertIsNotNone(self.app.x_window(), "the window must still be open")

    def test_message_without_the_launch_key_is_not_local(self):
        got = self.app.execute_async("""
const done = arguments[arguments.length - 1];
const ch = window.webkit.messageHandlers.qiron;
const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', e && e.message]);
Promise.all([
  settle(ch.postMessage(['0123456789abcdef0123456789abcdef', 'qiron_db_ping', '{}'])),
  settle(ch.postMessage(['', 'qiron_db_ping', '{}'])),
  settle(ch.postMessage(['qiron_db_ping'])),
  settle(ch.postMessage('qiron_db_ping')),
  settle(ch.postMessage(['', 'qiron_db_ping', '{}', 'value', 'a text beside'])),
  settle(ch.postMessage(['', 'qiron_db_ping', '{}', 'value', 5])),
  settle(ch.postMessage(['', 'qiron_db_ping', '{}', 7, 'text'])),
]).then(done);
""")
        self.assertEqual(got, [["err", "Command qiron_db_ping not allowed by ACL"],
                               ["err", "Command qiron_db_ping not allowed by ACL"],
                               ["err", "invalid IPC message"],
                               ["err", "invalid IPC message"],
                               ["err", "Command qiron_db_ping not allowed by ACL"],
                               ["err", "invalid IPC message"],
                               ["err", "invalid IPC message"]])

    def test_event_listen_emit_unlisten(self):
        got = self.app.execute_async("""
const done = arguments[arguments.length - 1];
const api = window.__QIRON__;
const heard = [];
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  const unlisten = await api.event.listen('e2e-ping', (e) => heard.push([e.event, e.payload]));
  await api.event.emit('e2e-ping', {n: 1, text: 'قیرون'});
  await api.event.emit('other-event', 2);
  await wait(200);
  await unlisten();
  await api.event.emit('e2e-ping', 3);
  await wait(200);
  return heard;
})().then(done, (e) => done(['failed', String(e)]));
""")
        self.assertEqual(got, [["e2e-ping", {"n": 1, "text": "قیرون"}]])

    def test_long_texts_cross_whole_either_way(self):
        # Long string members travel beside the argument object and text
        # replies as strings: every character must arrive as it was sent.
        got = self.app.execute_async("""
const done = arguments[arguments.length - 1];
const invoke = window.__QIRON__.core.invoke;
const pad = 'p'.repeat(20000);
const values = {
  ascii: pad,
  escapes: '"q" \\\\ \\n\\r\\t \\u0000 \\u001f \\u2028' + pad,
  persian: 'قیرون \\u200c ✓ 📈 ' + pad,
  json: JSON.stringify([{a: 'x"y', b: pad}]),
  boundary: 'b'.repeat(16383),
  over: 'o'.repeat(16384),
};
(async () => {
  const out = {};
  for (const [name, value] of Object.entries(values)) {
    await invoke('qiron_db_set', {key: 'e2e-long', value});
    const back = await invoke('qiron_db_get', {key: 'e2e-long'});
    out[name] = [typeof back, back === value, back.length, value.length];
  }
  await invoke('qiron_db_remove', {key: 'e2e-long'});
  return out;
})().then(done, (e) => done({failed: String(e)}));
""")
        self.assertNotIn("failed", got, got)
        for name, (kind, same, back, sent) in got.items():
            with self.subTest(value=name):
                self.assertEqual((kind, same, back), ("string", True, sent))

    def test_stored_text_with_broken_bytes_reads_back_with_replacement_characters(self):
        # A value written by another tool may hold bytes that are not UTF-8;
        # the page still gets a text, U+FFFD standing for each broken part.
        app = self.app
        for raw, text in ((b"a\xffb", "a\ufffdb"), (b"\xd9\x82\xd9", "\u0642\ufffd"),
                          (b"x" * 20000 + b"\xc0", "x" * 20000 + "\ufffd")):
            with self.subTest(raw=raw[-8:]):
                app.invoke("qiron_db_set", {"key": "e2e-bytes", "value": "placeholder"})
                con = sqlite3.connect(app.db_path)
                try:
                    con.execute("UPDATE kv SET value = CAST(? AS TEXT) WHERE key = 'e2e-bytes'", (raw,))
                    con.commit()
                finally:
                    con.close()
                self.assertEqual(app.invoke_raw("qiron_db_get", {"key": "e2e-bytes"}),
                                 {"ok": True, "value": text})
        app.invoke("qiron_db_remove", {"key": "e2e-bytes"})

    def test_long_argument_refusals_match_the_same_argument_inside_the_object(self):
        # The same arguments sent twice: once as plain data members (a long
        # string travels on its own) and once through a getter, which keeps
        # every member inside the JSON text. Both must be answered alike.
        got = self.app.execute_async("""
const done = arguments[arguments.length - 1];
const invoke = window.__QIRON__.core.invoke;
const long = 'x'.repeat(30000);
const cases = [
  ['qiron_db_set', {value: long}],
  ['qiron_db_set', {Key: 'k', value: long}],
  ['qiron_db_set', {key: 5, value: long}],
  ['qiron_db_set', {key: 'trades', value: long}],
  ['qiron_db_set', {key: 'e2e-big', value: 'y'.repeat(33554433)}],
  ['qiron_db_set', {key: 'e2e-lone', value: '\\ud800' + long}],
  ['qiron_db_get', {key: long}],
  ['qiron_trades_replace_all', {json: '[{"id":"t1"},' + long}],
  ['qiron_trades_replace_all', {json: '{"id":"t1","pad":"' + long + '"}'}],
  ['qiron_trades_replace_all', {other: long}],
  ['plugin:event|listen', {event: 'e', handler: long}],
];
const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', typeof e, e]);
const viaGetter = (args) => {
  const o = {};
  for (const k of Object.keys(args)) {
    const v = args[k];
    Object.defineProperty(o, k, {enumerable: true, get: () => v});
  }
  return o;
};
(async () => {
  const out = [];
  for (const [cmd, args] of cases) {
    const beside = await settle(invoke(cmd, args));
    const inside = await settle(invoke(cmd, viaGetter(args)));
    out.push([cmd + ' ' + Object.keys(args).join(','), beside, inside]);
  }
  await invoke('qiron_db_remove', {key: 'e2e-big'});
  const lone = await invoke('qiron_db_get', {key: 'e2e-lone'});
  await invoke('qiron_db_remove', {key: 'e2e-lone'});
  return {out, loneKept: lone === '\\ufffd' + long};
})().then(done, (e) => done({out: [['failed', String(e)]]}));
""")
        # Half a surrogate pair is kept as U+FFFD, whichever way it travels.
        self.assertTrue(got.get("loneKept"), got["out"][:1])
        got = got["out"]
        for i, (name, beside, inside) in enumerate(got):
            with self.subTest(case=name):
                self.assertEqual(beside[0], "ok" if i == 5 else "err", beside)
                self.assertEqual(beside, inside)
        texts = [beside[2] if len(beside) > 2 else None for _, beside, _ in got]
        self.assertEqual(texts[0], "invalid args `key` for command `qiron_db_set`: "
                                   "command qiron_db_set missing required key key")
        self.assertEqual(texts[3], "use qiron_trades_replace_all for trades")
        self.assertEqual(texts[4], "value too large")
        self.assertTrue(texts[7].startswith("trades json: "), texts[7])

    def test_navigation_away_and_new_windows_are_refused(self):
        opened = self.app.execute("return window.open('qiron://localhost/index.html') === null;")
        self.assertTrue(opened)
        self.app.execute("setTimeout(() => { location.href = 'about:srcdoc#x'; "
                         "location.href = 'https://example.invalid/'; }, 0); return null;")
        time.sleep(0.5)
        self.assertEqual(self.app.execute("return location.href;"), "qiron://localhost/index.html")


class FreshRuns(unittest.TestCase):
    """Checks that need a run of their own."""

    def test_written_value_is_in_the_sqlite_file(self):
        with harness.App() as app:
            app.wait_loaded()
            self.assertEqual(app.invoke("qiron_db_set", {"key": "persist", "value": "v-1"}), None)
            # Another connection sees the committed row while the app runs.
            with sqlite3.connect(f"file:{app.db_path}?mode=ro", uri=True) as db:
                row = db.execute("SELECT value FROM kv WHERE key = ?", ("persist",)).fetchone()
            self.assertEqual(row, ("v-1",))
            pid = app.app_pid()
            self.assertIsNotNone(pid)
        self.assertFalse(harness.App.pid_alive(pid), "the app must end with its session")

    def test_next_run_reads_what_the_last_one_wrote(self):
        first = harness.App(keep=True)
        with first:
            first.wait_loaded()
            first.invoke("qiron_db_set", {"key": "carry", "value": "over"})
        second = harness.App(env={"APPDATA": str(first.appdata), "HOME": str(first.home)})
        try:
            with second:
                second.wait_loaded()
                self.assertEqual(second.invoke("qiron_db_get", {"key": "carry"}), "over")
        finally:
            shutil.rmtree(first.tmp, ignore_errors=True)
        self.assertEqual(first.db_path.name, "qiron-data.sqlite3")

    def test_unusable_data_folder_falls_back_to_memory(self):
        app = harness.App()
        blocker = None
        try:
            blocker = Path(tempfile.mkstemp(prefix="qiron-not-a-folder-")[1])
            app.extra_env["APPDATA"] = str(blocker)
            with app:
                app.wait_loaded()
                self.assertIsNone(app.invoke("qiron_db_set", {"key": "k", "value": "mem"}))
                self.assertEqual(app.invoke("qiron_db_get", {"key": "k"}), "mem")
                log = app.log()
            self.assertIn("[QIRON] SQLite open failed (", log)
            self.assertIn("); using in-memory fallback\n", log)
        finally:
            if blocker:
                blocker.unlink()

    def test_english_choice_survives_reload(self):
        with harness.App() as app:
            app.wait_loaded()
            app.execute("localStorage.setItem('qiron-lang', 'en'); return null;")
            app.wd.s("POST", "/refresh", {})
            app.wait_loaded()
            got = app.execute("const r = document.documentElement;"
                              "return [r.getAttribute('lang'), r.getAttribute('dir'),"
                              " r.classList.contains('qiron-desktop-host')];")
            self.assertEqual(got, ["en", "ltr", True])


if __name__ == "__main__":
    unittest.main()
