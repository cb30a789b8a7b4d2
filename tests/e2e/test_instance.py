"""One running copy per data folder, with the real binary in a real window.

A second start on a data folder that a running copy holds writes one line,
shows a small notice and exits with its own code; the running copy goes on
saving and reading as before. Another data folder is another copy, and a
copy killed with SIGKILL leaves nothing that blocks the next start. A lock
that the file system refuses (a preloaded helper has flock answer ENOLCK)
stops nothing, and the window keeps saying so.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import ctypes
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness

EXIT_ALREADY_RUNNING = 75
NOTICE_TITLE = "QIRON"


LOCK_WARNING = {
    "fa": ["قفل پوشه‌ی داده گرفته نشد", "نمی‌تواند جلوی باز شدن نسخه‌ی دوم قیرون"],
    "en": ["The data folder could not be locked", "cannot stop a second copy of QIRON from opening this data folder"],
}


def flock_enolck():
    """The preload helper the build makes: flock() on the lock file fails with ENOLCK."""
    path = harness.build_dir() / "test-helpers" / "flock_enolck.so"
    if not path.exists():
        raise FileNotFoundError(f"{path} is missing: build the tests first")
    return path


def busy_line(data_dir):
    return f"[QIRON] QIRON is already running on the data folder {data_dir}; exiting"


def wait_x_window(app, pid, timeout=20):
    """The mapped X window of process `pid` once it shows, or None (`app`: any
    App, whose X window lookup serves)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        win = app.x_window(pid)
        if win:
            return win
        time.sleep(0.1)
    return None


def open_files(pid):
    """What the descriptors of process `pid` name now."""
    names = []
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            names.append(os.readlink(fd))
        except OSError:
            pass  # closed meanwhile
    return names


def press_enter(window_id):
    """Gives `window_id` the keyboard and presses Enter on it, through the X
    server's test extension: what a trader's key press would send."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("cannot open the X display")
    try:
        x11.XSetInputFocus(dpy, int(window_id, 16), 2, 0)  # RevertToParent, CurrentTime
        x11.XSync(dpy, 0)
        time.sleep(0.3)  # the dialog takes the focus before the key arrives
        code = x11.XKeysymToKeycode(dpy, 0xFF0D)  # Return
        xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
        xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)


def screenshot_x_window(window_id, name):
    folder = harness.build_dir() / "e2e-screenshots"
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / f"{name}.png"
    subprocess.run(["import", "-window", window_id, str(path)], check=True, capture_output=True)
    return path


class SecondStart(unittest.TestCase):
    def start_app(self, **kw):
        app = harness.App(**kw).start()
        self.addCleanup(app.stop)
        app.wait_loaded()
        return app

    def launch_direct(self, env):
        """The binary itself, as a double-click starts it: no WebDriver."""
        proc = subprocess.Popen([str(harness.binary_path())], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        def end():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()
        self.addCleanup(end)
        return proc

    def assert_first_unaffected(self, app, key, before):
        """The first copy's window is up, its stored value is as it was, and it
        still saves and reads, in the page and in the file."""
        self.assertIsNotNone(app.x_window(), "the first window is gone\n" + app.log())
        self.assertEqual(app.invoke("qiron_db_get", {"key": key}), before)
        self.assertIsNone(app.invoke("qiron_db_set", {"key": key, "value": before + "+after"}))
        self.assertEqual(app.invoke("qiron_db_get", {"key": key}), before + "+after")
        trades = [{"id": "t-1", "accountId": "acc-1", "symbol": "EURUSD", "netPnl": 12.5}]
        app.invoke("qiron_trades_replace_all", {"json": json.dumps(trades)})
        got = app.invoke("qiron_trades_get_all")
        got = json.loads(got) if isinstance(got, str) else got
        self.assertEqual([(t["id"], t["netPnl"]) for t in got], [("t-1", 12.5)])
        with sqlite3.connect(f"file:{app.db_path}?mode=ro", uri=True) as db:
            row = db.execute("SELECT value FROM kv WHERE key = ?", (key,)).fetchone()
        self.assertEqual(row, (before + "+after",))

    def test_same_folder_second_start_says_so_and_exits_first_goes_on(self):
        first = self.start_app()
        self.assertIsNone(first.invoke("qiron_db_set", {"key": "journal", "value": "first"}))
        second = self.launch_direct(first.environment())

        self.assertTrue(harness.wait_line(second, busy_line(first.data_dir)),
                        "no line from the second start")
        notice = wait_x_window(first, second.pid)
        self.assertIsNotNone(notice, "the second start showed no notice")
        self.assertEqual(notice["title"], NOTICE_TITLE)
        screenshot_x_window(notice["id"], "instance-already-running")
        # The notice waits for the trader; the first copy is untouched meanwhile.
        self.assertIsNone(second.poll(), "the notice did not wait to be read")
        self.assertEqual([p for p in open_files(second.pid) if str(first.data_dir) in p], [],
                         "the second start holds files of the data folder")
        self.assert_first_unaffected(first, "journal", "first")

        # A machine under load may take the focus late: press again until the
        # notice is gone, as a trader would.
        for _ in range(4):
            press_enter(notice["id"])
            try:
                second.wait(5)
                break
            except subprocess.TimeoutExpired:
                continue
        self.assertEqual(second.poll(), EXIT_ALREADY_RUNNING)
        rest = second.stdout.read()
        self.assertNotIn("SQLite", rest, "the second start went on to the database")
        self.assert_first_unaffected(first, "journal", "first+after")

    def test_same_folder_without_a_display_exits_at_once(self):
        first = self.start_app()
        self.assertIsNone(first.invoke("qiron_db_set", {"key": "k", "value": "v"}))
        env = first.environment()
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        second = self.launch_direct(env)
        self.assertEqual(second.wait(20), EXIT_ALREADY_RUNNING)
        out = second.stdout.read()
        self.assertEqual(out.splitlines()[0], busy_line(first.data_dir), out)
        self.assert_first_unaffected(first, "k", "v")

    def test_another_folder_is_another_copy(self):
        first = self.start_app()
        second = self.start_app()
        self.assertNotEqual(first.data_dir, second.data_dir)
        for app, value in ((first, "one"), (second, "two")):
            self.assertIsNone(app.invoke("qiron_db_set", {"key": "who", "value": value}))
        for app, value in ((first, "one"), (second, "two")):
            self.assertEqual(app.invoke("qiron_db_get", {"key": "who"}), value)
            self.assertNotIn("already running", app.log())
            self.assertIsNotNone(app.x_window())

    def test_start_after_kill_9_of_the_holder(self):
        first = harness.App(keep=True).start()
        self.addCleanup(shutil.rmtree, first.tmp, True)
        self.addCleanup(first.stop)
        first.wait_loaded()
        self.assertIsNone(first.invoke("qiron_db_set", {"key": "kept", "value": "yes"}))
        pid = first.app_pid()
        os.kill(pid, signal.SIGKILL)
        self.assertTrue(first.wait_pid_gone(pid, 10))
        first.stop()
        self.assertTrue((first.data_dir / "qiron.lock").exists())

        second = self.start_app(env={"APPDATA": str(first.appdata), "HOME": str(first.home)})
        self.assertEqual(second.invoke("qiron_db_get", {"key": "kept"}), "yes")
        self.assertNotIn("already running", second.log())
        self.assertNotIn("instance lock", second.log())

    def test_lock_that_cannot_be_taken_does_not_stop_the_start(self):
        tmp = Path(tempfile.mkdtemp(prefix="qiron-e2e-lock-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        (tmp / "QIRON" / "qiron.lock").mkdir(parents=True)
        app = self.start_app(env={"APPDATA": str(tmp)})
        self.assertIsNone(app.invoke("qiron_db_set", {"key": "k", "value": "file"}))
        self.assertEqual(app.invoke("qiron_db_get", {"key": "k"}), "file")
        self.assertTrue((tmp / "QIRON" / "qiron-data.sqlite3").exists())
        want = (f"[QIRON] instance lock not taken (instance lock {tmp}/QIRON/qiron.lock: "
                "Is a directory (os error 21)); a second copy on this data folder will not be stopped")
        self.assertIn(want, app.log())

    def test_lock_the_file_system_refuses_is_said_in_the_window(self):
        app = self.start_app(env={"LD_PRELOAD": str(flock_enolck())})
        reason = f"instance lock {app.data_dir}/qiron.lock: No locks available (os error 37)"
        self.assertIn(f"[QIRON] instance lock not taken ({reason}); a second copy on this data folder "
                      "will not be stopped", app.log())
        # The start went on as usual, on the file.
        self.assertEqual(app.invoke("qiron_db_status"),
                         {"lock": reason, "mode": "file", "path": str(app.db_path), "reason": None})
        self.assertIsNone(app.invoke("qiron_db_set", {"key": "k", "value": "kept"}))
        with app.db_read_only() as db:
            self.assertEqual(db.execute("SELECT value FROM kv WHERE key = 'k'").fetchone(), ("kept",))
        for lang in ("fa", "en"):
            if lang == "en":
                app.click(app.wait_element(css=".qa-lang__item[lang='en']"))
                app.wait_across_reload("return document.readyState === 'complete' && "
                                       "!!document.querySelector(\".qa-shell[lang='en']\");")
            el = app.wait_element(css=".qa-shell .qa-store-warning--lock", timeout=20)
            text = app.text(el).replace(harness.ZWNJ, "")
            for part in LOCK_WARNING[lang] + [reason]:
                self.assertIn(part.replace(harness.ZWNJ, ""), text, lang)
            self.assertEqual(app.attribute(el, "role"), "alert")
            self.assertEqual(app.execute("return arguments[0].querySelectorAll('button').length;",
                                         {harness.ELEMENT_KEY: el}), 0, "the warning cannot be closed")
            app.save_screenshot(f"instance-lock-unavailable-{lang}")


if __name__ == "__main__":
    unittest.main()
