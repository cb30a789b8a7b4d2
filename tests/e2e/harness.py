"""Drives the real QIRON window through WebKitGTK's WebDriver.

Python standard library only. One `App` is one run of the real binary in a
fresh temporary APPDATA and HOME, so its SQLite file is real and isolated:

    with harness.App() as app:
        app.invoke("qiron_db_ping")            # value, or raises CommandError
        app.execute("return document.title")   # WebDriver "execute script"
        app.db_path                            # APPDATA/QIRON/qiron-data.sqlite3

The binary comes from $QIRON_BIN, else <build>/qiron with <build> from
$QIRON_BUILD_DIR (default: build/ at the repository root). Everything must
run under an X server; tests/e2e/run.sh provides one with xvfb-run.

WebKitWebDriver starts the binary with WEBKIT_INSPECTOR_SERVER set; the
host then allows automation and hands its one view to the session. Deleting
the session closes that view, which destroys the window and ends the app.
"""

import http.client
import json
import os
import select
import shutil
import shlex
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
APP_NAME = "qiron"
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
ZWNJ = "\u200c"


def build_dir():
    """The build folder: $QIRON_BUILD_DIR, else build/ at the repository root."""
    return Path(os.environ.get("QIRON_BUILD_DIR", REPO / "build")).resolve()


def binary_path():
    explicit = os.environ.get("QIRON_BIN")
    if explicit:
        return Path(explicit).resolve()
    return build_dir() / "qiron"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parent_pid(pid):
    """The parent of process `pid`, or None when it is gone."""
    try:
        return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def web_processes(root):
    """The live WebKitWebProcess processes below process `root` (its
    children, or theirs), by pid, in no set order."""
    found = []
    if not root:
        return found
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if (entry / "comm").read_text().strip() != "WebKitWebProces":   # comm keeps 15 characters
                continue
        except OSError:
            continue
        pid = parent_pid(entry.name)
        while pid and pid > 1 and pid != root:
            pid = parent_pid(pid)
        if pid == root and App.pid_alive(int(entry.name)):
            found.append(int(entry.name))
    return found


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.status, self.error, self.message = status, error, message


class StartError(RuntimeError):
    """The app or its driver failed before a session was made; the message
    ends with what the driver and the app wrote."""

    def __init__(self, what, log):
        super().__init__(f"{what}\n--- driver and app output ---\n{log.rstrip() or '(none)'}")
        self.log = log


class CommandError(Exception):
    """A native command rejected; `text` is the plain string the page got."""

    def __init__(self, command, text):
        super().__init__(f"{command} rejected: {text!r}")
        self.command, self.text = command, text


class WebDriver:
    """A minimal W3C WebDriver client over http.client."""

    def __init__(self, port, timeout=120):
        self.port, self.timeout = port, timeout
        self.session = None

    def request(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        try:
            data = None if body is None else json.dumps(body).encode()
            headers = {"Content-Type": "application/json; charset=utf-8"} if data else {}
            conn.request(method, path, body=data, headers=headers)
            resp = conn.getresponse()
            raw = resp.read()
        finally:
            conn.close()
        payload = json.loads(raw) if raw else {}
        value = payload.get("value")
        if resp.status >= 400:
            value = value or {}
            raise WebDriverError(resp.status, value.get("error"), value.get("message"))
        return value

    def s(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def wait_ready(self, deadline):
        while time.monotonic() < deadline:
            try:
                if self.request("GET", "/status").get("ready"):
                    return
            except (OSError, WebDriverError, ValueError):
                pass
            time.sleep(0.05)
        raise TimeoutError("WebKitWebDriver did not become ready")

    def new_session(self, binary, args=()):
        caps = {"webkitgtk:browserOptions": {"binary": str(binary), "args": list(args)}}
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": caps}})
        self.session = value["sessionId"]
        return value.get("capabilities", {})

    def delete_session(self):
        if self.session is None:
            return
        try:
            self.s("DELETE", "")
        finally:
            self.session = None


class App:
    """One run of the real binary in its own temporary APPDATA and HOME."""

    def __init__(self, binary=None, env=None, script_timeout_ms=120_000, keep=False):
        self.binary = Path(binary) if binary else binary_path()
        self.extra_env = dict(env or {})
        self.script_timeout_ms = script_timeout_ms
        self.keep = keep
        self.driver_proc = None
        self.wd = None
        self.tmp = None

    # -- set-up and tear-down ------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    @property
    def appdata(self):
        return self.tmp / "appdata"

    @property
    def home(self):
        return self.tmp / "home"

    @property
    def data_dir(self):
        return self.appdata / "QIRON"

    @property
    def db_path(self):
        return self.data_dir / "qiron-data.sqlite3"

    def db_read_only(self, timeout=10):
        """A read-only connection to the app's SQLite file; the caller closes it."""
        return sqlite3.connect(f"file:{self.db_path}?mode=ro", uri=True, timeout=timeout)

    @property
    def log_path(self):
        return self.tmp / "driver.log"

    def environment(self):
        env = dict(os.environ)
        for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                     "WEBKIT_INSPECTOR_SERVER"):
            env.pop(name, None)
        env.update({"APPDATA": str(self.appdata), "HOME": str(self.home),
                    "NO_AT_BRIDGE": "1", "LC_ALL": "C.UTF-8"})
        env.update(self.extra_env)
        return env

    def start(self):
        if not os.environ.get("DISPLAY"):
            raise RuntimeError("no DISPLAY: run under tests/e2e/run.sh (xvfb-run)")
        if not self.binary.exists():
            raise FileNotFoundError(f"{self.binary} is missing: build first")
        driver = shutil.which("WebKitWebDriver")
        if not driver:
            raise FileNotFoundError("WebKitWebDriver is missing: apt-get install webkit2gtk-driver")
        self.tmp = Path(tempfile.mkdtemp(prefix="qiron-e2e-"))
        self.appdata.mkdir()
        self.home.mkdir()
        port = free_port()
        self._log = open(self.log_path, "wb")
        self.driver_proc = subprocess.Popen([driver, f"--port={port}"], env=self.environment(),
                                            stdout=self._log, stderr=subprocess.STDOUT)
        self.wd = WebDriver(port)
        try:
            self.wd.wait_ready(time.monotonic() + 30)
            self.started_at = time.monotonic()
            self.capabilities = self._new_session()
            self.wd.s("POST", "/timeouts", {"script": self.script_timeout_ms})
        except Exception as e:
            self._log.flush()
            # Read before stop(): it removes the folder that holds the log.
            what, log = f"the app did not start: {e}", self.log()
            self.stop()
            raise StartError(what, log) from e
        return self

    def _launcher(self):
        """A shell script that writes its pid and then becomes the binary.

        The driver starts this in place of the binary, so the app keeps the
        pid written here (exec) and stays the driver's child. Knowing the pid
        from the first instant is what lets the harness see an app that ended
        before it ever connected: the driver itself never answers such a
        session."""
        launcher = self.tmp / "launch.sh"
        launcher.write_text('#!/bin/sh\necho $$ > "$0.pid"\nexec ' + shlex.quote(str(self.binary))
                            + ' "$@"\n')
        launcher.chmod(0o755)
        return launcher

    def _new_session(self):
        """The session, or an error within about a second of the app or the
        driver ending first."""
        launcher = self._launcher()
        pid_file = Path(str(launcher) + ".pid")
        outcome = {}

        def request():
            try:
                outcome["value"] = self.wd.new_session(launcher)
            except BaseException as e:  # handed to the waiting thread below
                outcome["error"] = e

        worker = threading.Thread(target=request, daemon=True)
        worker.start()
        deadline = time.monotonic() + self.wd.timeout
        pid = None
        while worker.is_alive():
            worker.join(0.05)
            if not worker.is_alive():
                break
            if self.driver_proc.poll() is not None:
                raise RuntimeError(f"WebKitWebDriver exited ({self.driver_proc.returncode}) "
                                   "before the session was made")
            if pid is None:
                try:
                    pid = int(pid_file.read_text().strip())
                except (OSError, ValueError):
                    pass
            elif not self.pid_alive(pid):
                # Give the driver a moment to answer if it will, then fail.
                worker.join(1.0)
                if worker.is_alive():
                    raise RuntimeError("the app exited before the session was made")
            if time.monotonic() > deadline:
                raise TimeoutError(f"no session within {self.wd.timeout} s")
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]

    def stop(self, timeout=20):
        """Ends the session (the window closes, the app ends), then the driver."""
        pid = self.app_pid()
        try:
            if self.wd:
                self.wd.delete_session()
        except (OSError, WebDriverError):
            pass
        if pid and not self.wait_pid_gone(pid, timeout):
            # A window that outlives its session would hold the data folder
            # for the next run: end it, and say so in the log.
            try:
                os.kill(pid, signal.SIGKILL)
                self.wait_pid_gone(pid, 5)
                if getattr(self, "_log", None):
                    self._log.write(b"e2e harness: the app outlived its session and was killed\n")
            except OSError:
                pass
        if self.driver_proc:
            self.driver_proc.terminate()
            try:
                self.driver_proc.wait(10)
            except subprocess.TimeoutExpired:
                self.driver_proc.kill()
                self.driver_proc.wait()
            self.driver_proc = None
        if getattr(self, "_log", None):
            self._log.close()
            self._log = None
        if self.tmp and not self.keep and not os.environ.get("QIRON_E2E_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def log(self):
        """What the driver and the app wrote to their output streams."""
        try:
            return self.log_path.read_text(errors="replace")
        except OSError:
            return ""

    # -- the app process ------------------------------------------------------
    def app_pid(self):
        """The pid of the binary that the driver started, or None."""
        if not self.driver_proc:
            return None
        want = str(self.binary)
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or parent_pid(entry.name) != self.driver_proc.pid:
                continue
            try:
                exe = os.readlink(entry / "exe")
            except OSError:
                continue
            if exe == want:
                return int(entry.name)
        return None

    def web_processes(self):
        """The pids of the app's live WebKitWebProcess processes."""
        return web_processes(self.app_pid())

    @staticmethod
    def pid_alive(pid):
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            return False
        return state != "Z"

    def wait_pid_gone(self, pid, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.pid_alive(pid):
                return True
            time.sleep(0.05)
        return False

    # -- the page -------------------------------------------------------------
    def execute(self, script, *args):
        return self.wd.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.wd.s("POST", "/execute/async", {"script": script, "args": list(args)})

    INVOKE = """
const done = arguments[arguments.length - 1];
const api = window.__QIRON__;
if (!api) { done({ok: false, missing: true}); return; }
api.core.invoke(arguments[0], arguments[1]).then(
  (value) => done({ok: true, value: value === undefined ? null : value}),
  (error) => done({ok: false, error: error, type: typeof error}));
"""

    def invoke_raw(self, command, args=None):
        """{"ok": True, "value": v} or {"ok": False, "error": e, "type": typeof e}."""
        return self.execute_async(self.INVOKE, command, {} if args is None else args)

    def invoke(self, command, args=None):
        r = self.invoke_raw(command, args)
        if r.get("missing"):
            raise RuntimeError("window.__QIRON__ is missing")
        if not r["ok"]:
            raise CommandError(command, r["error"])
        return r["value"]

    def wait_for(self, script, timeout=30, interval=0.05, *args):
        """Polls `script` (a function body returning a value) until it is truthy."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.execute(script, *args)
            if last:
                return last
            time.sleep(interval)
        raise TimeoutError(f"condition never held: {script!r} (last {last!r})")

    def wait_across_reload(self, script, timeout=20, *args):
        """wait_for() through a reload of the page (the language switch): a
        script sent while the old page unloads finds no frame, which is no
        answer yet rather than a failure."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = self.execute(script, *args)
            except WebDriverError as e:
                last = e
            else:
                if last:
                    return last
            time.sleep(0.1)
        raise TimeoutError(f"condition never held: {script!r} (last {last!r})\n{self.log()[-2000:]}")

    def reload_in(self, lang, ready_css=".qa-shell", timeout=20):
        """Stores the page's language and reloads the page, then waits for the
        new document: loaded, `ready_css` on it and the shell in `lang`. The
        old document is marked first, so that it never passes for the new one
        (a reload is only asked for here and begins a moment later)."""
        self.execute("window.__qironBeforeReload = true; localStorage.setItem('qiron-lang', arguments[0]);"
                     " location.reload(); return true;", lang)
        self.wait_across_reload("return !window.__qironBeforeReload && document.readyState === 'complete' && "
                                "!!document.querySelector(arguments[1]) && "
                                "document.querySelector('.qa-shell').getAttribute('lang') === arguments[0];",
                                timeout, lang, ready_css)

    def wait_loaded(self, timeout=30):
        return self.wait_for("return document.readyState === 'complete';", timeout)

    def find(self, css):
        value = self.wd.s("POST", "/element", {"using": "css selector", "value": css})
        return value[ELEMENT_KEY]

    def find_all(self, css):
        """Every element the selector matches, as element ids (maybe none)."""
        found = self.wd.s("POST", "/elements", {"using": "css selector", "value": css})
        return [e[ELEMENT_KEY] for e in found]

    def find_xpath(self, xpath):
        value = self.wd.s("POST", "/element", {"using": "xpath", "value": xpath})
        return value[ELEMENT_KEY]

    @staticmethod
    def _xpath_text(value):
        """An XPath string literal for any text (XPath 1.0 has no escapes)."""
        if "'" not in value:
            return f"'{value}'"
        if '"' not in value:
            return f'"{value}"'
        parts = value.split("'")
        return "concat(" + ", \"'\", ".join(f"'{p}'" for p in parts) + ")"

    def wait_element(self, css=None, xpath=None, timeout=15):
        """The first element for the selector once it is on the page."""
        deadline = time.monotonic() + timeout
        using, value = ("css selector", css) if css is not None else ("xpath", xpath)
        while True:
            try:
                found = self.wd.s("POST", "/elements", {"using": using, "value": value})
            except WebDriverError:
                found = []
            if found:
                return found[0][ELEMENT_KEY]
            if time.monotonic() > deadline:
                raise TimeoutError(f"no element for {value!r} within {timeout} s")
            time.sleep(0.05)

    def button(self, text, within="", timeout=15):
        """The button whose visible text (spaces folded) or aria-label is `text`.
        Zero-width non-joiners are left out of both sides: Persian texts
        are written with and without them, and they look the same."""
        lit = self._xpath_text(text.replace(ZWNJ, ""))
        xp = (f"{within}//*[self::button or @role='menuitem' or @role='switch']"
              f"[translate(normalize-space(), '{ZWNJ}', '')={lit} or translate(@aria-label, '{ZWNJ}', '')={lit}]")
        return self.wait_element(xpath=xp, timeout=timeout)

    def click(self, element):
        """WebDriver's element click: the pointer moves there and presses."""
        self.wd.s("POST", f"/element/{element}/click", {})

    def click_button(self, text, within="", timeout=15):
        self.click(self.button(text, within, timeout))

    def send_keys(self, element, text):
        """Types `text` into the element (a file path for <input type=file>)."""
        self.wd.s("POST", f"/element/{element}/value", {"text": text})

    KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Shift": "\ue008", "Escape": "\ue00c", "Space": "\ue00d",
            "End": "\ue010", "Home": "\ue011", "ArrowUp": "\ue013", "ArrowDown": "\ue015",
            "PageUp": "\ue00e", "PageDown": "\ue00f"}

    def press(self, *keys):
        """Presses keys one after another on whatever has focus, through
        WebDriver's key actions (real key events, not scripted ones); a key
        written "Shift+Tab" is pressed with Shift held."""
        steps = []
        for key in keys:
            names = key.split("+")
            codes = [self.KEYS.get(n, n) for n in names]
            steps += [{"type": "keyDown", "value": c} for c in codes]
            steps += [{"type": "keyUp", "value": c} for c in reversed(codes)]
        self.wd.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})
        self.wd.s("DELETE", "/actions")

    def clear(self, element):
        self.wd.s("POST", f"/element/{element}/clear", {})

    def text(self, element):
        return self.wd.s("GET", f"/element/{element}/text")

    def save_screenshot(self, name):
        """Writes the view as <build>/e2e-screenshots/<name>.png; answers the path."""
        folder = build_dir() / "e2e-screenshots"
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"{name}.png"
        # Two frames, so the last change of the page is painted, not the one before.
        self.execute_async("const done = arguments[0];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        path.write_bytes(self.screenshot_png())
        return path

    def attribute(self, element, name):
        return self.wd.s("GET", f"/element/{element}/attribute/{name}")

    def window_rect(self):
        return self.wd.s("GET", "/window/rect")

    def screenshot_png(self):
        import base64
        return base64.b64decode(self.wd.s("GET", "/screenshot"))

    # -- the X window ---------------------------------------------------------
    def x_window(self, pid=None):
        """{"id", "title", "width", "height", "x", "y"} of the app's X window (or
        of process `pid`'s), or None."""
        pid = pid or self.app_pid()
        env = dict(os.environ, LC_ALL="C.UTF-8")
        tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                              text=True, env=env, check=True).stdout
        for line in tree.splitlines():
            line = line.strip()
            if not line.startswith("0x"):
                continue
            wid = line.split()[0]
            props = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID", "_NET_WM_NAME"],
                                   capture_output=True, text=True, env=env).stdout
            if pid is None or f"_NET_WM_PID(CARDINAL) = {pid}" not in props:
                continue
            title = None
            for p in props.splitlines():
                if p.startswith("_NET_WM_NAME(UTF8_STRING) = "):
                    title = json.loads(p.split(" = ", 1)[1])
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True,
                                  env=env, check=True).stdout
            geo = {}
            for key, name in (("Width", "width"), ("Height", "height"),
                              ("Absolute upper-left X", "x"), ("Absolute upper-left Y", "y"),
                              ("Map State", "map_state")):
                for l in info.splitlines():
                    l = l.strip()
                    if l.startswith(key + ":"):
                        v = l.split(":", 1)[1].strip()
                        geo[name] = int(v) if name != "map_state" else v
            if geo.get("map_state") != "IsViewable":
                continue
            return dict(id=wid, title=title, **geo)
        return None


def stored_value(db_path, key, immutable=False):
    """The value stored under a data key in the SQLite file, parsed, or None.
    immutable: the file lies on a read-only mount, where SQLite cannot keep
    its shared-memory file."""
    con = sqlite3.connect(f"file:{db_path}?mode=ro&immutable={int(immutable)}", uri=True, timeout=10)
    try:
        row = con.execute("SELECT value FROM kv WHERE key = ?", (key,)).fetchone()
    finally:
        con.close()
    return None if row is None else json.loads(row[0])


def read_only_journal(case, first_run):
    """A data folder on a tmpfs of its own for the test `case`: a first run of
    the app (`first_run(app, folder)`, the app loaded) writes its journal,
    then the mount is made read-only, so every write of a later run with
    APPDATA=folder fails in the SQLite engine. Answers the folder; the
    folder beside it is the case's to use. The case's clean-ups unmount it:
    an app the case starts later must be stopped by a clean-up it adds after
    this call. Skips the case without root."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        case.skipTest("needs root to mount a tmpfs")
    tmp = Path(tempfile.mkdtemp(prefix="qiron-e2e-ro-"))
    folder = tmp / "appdata"
    folder.mkdir()
    # Clean-ups run even when the set-up fails half-way.
    case.addCleanup(shutil.rmtree, tmp, True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(folder)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    case.addCleanup(_unmount, folder)
    app = App(env={"APPDATA": str(folder)}).start()
    try:
        app.wait_loaded()
        first_run(app, folder)
    finally:
        app.stop()
    subprocess.run(["mount", "-o", "remount,ro", str(folder)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return folder


def _unmount(folder):
    subprocess.run(["umount", str(folder)], check=False)
    if os.path.ismount(folder):
        subprocess.run(["umount", "-l", str(folder)], check=False)


def poll(fn, timeout, interval=0.1):
    """Calls fn until it answers something true or the time is up:
    (True, the answer) or (False, the last answer)."""
    deadline = time.monotonic() + timeout
    while True:
        last = fn()
        if last:
            return True, last
        if time.monotonic() > deadline:
            return False, last
        time.sleep(interval)


class PageChecks:
    """Checks of a test case that drives `self.app` (an App)."""

    poll_interval = 0.1

    def poll(self, fn, timeout, what):
        done, last = poll(fn, timeout, self.poll_interval)
        if done:
            return last
        self.fail(f"{what} within {timeout:.0f} s; last {str(last)[:2000]}\n{self.app.log()[-2000:]}")

    def page(self, body, *args):
        """Runs an async function body in the page (`ASYNC`) and answers its
        value; a thrown error fails the test with the app's log."""
        r = self.app.execute_async(ASYNC % body, list(args))
        self.assertTrue(r["ok"], f"page script failed: {r}\n{self.app.log()[-3000:]}")
        return r["value"]

    def page_text(self, css):
        """The visible text of the matches, without zero-width non-joiners."""
        return self.app.execute(
            "return Array.from(document.querySelectorAll(arguments[0])).map((e) => e.innerText).join('\\n');",
            css).replace(ZWNJ, "")


# Runs an async function body in the page (its arguments as `args`); its
# value or its error comes back: {ok, value} or {ok: false, error}.
ASYNC = """
const done = arguments[arguments.length - 1];
const args = arguments[0];
(async () => { %s })().then((value) => done({ok: true, value: value === undefined ? null : value}),
                            (e) => done({ok: false, error: String(e && e.message || e)}));
"""


def mt_time(ts):
    """A time as the advisor writes it: "YYYY.MM.DD HH:MM:SS", UTC."""
    return time.strftime("%Y.%m.%d %H:%M:%S", time.gmtime(ts))


def running_terminal(folder, seconds=900):
    """A real process whose image name is MetaTrader's, terminal64.exe,
    for `seconds`: the bridge goes on only while a terminal runs. The
    caller ends it (kill, wait)."""
    fake = Path(folder) / "terminal64.exe"
    if not fake.exists():
        shutil.copy("/bin/sleep", fake)
    return subprocess.Popen([str(fake), str(seconds)])


def wait_line(proc, needle, timeout=20):
    """Waits for a line holding `needle` on the process's text stdout; False
    when the process ends or the time runs out first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            line = proc.stdout.readline()
            if needle in line:
                return True
            if line == "" and proc.poll() is not None:
                return False
    return False


class SharedAppCase(unittest.TestCase):
    """Tests that share one run of the app (`cls.app`), loaded before the first."""

    @classmethod
    def setUpClass(cls):
        cls.app = App().start()
        cls.app.wait_loaded()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
