"""The window comes back when the process behind its page is killed.

kill -9 of the app's WebKitWebProcess: the app writes one line, loads its
page again, the page answers commands, reads the journal from the SQLite
file and says, in the trader's language, that the view was restarted. A
fourth kill within a minute is not reloaded: a question over the window
offers to try again, and trying again brings the page back.

A WebDriver session belongs to the page's process and is deleted when that
process dies, and a session that the driver opens itself would start a new
binary. So this file starts the binary itself, with its inspector server on,
and has WebKitWebDriver attach to that running process (--target); after a
kill the test opens a new session on the same process.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness
from test_instance import press_enter, screenshot_x_window

RESTART_LINE = "[QIRON] web process ended (crashed); reloading the page (restart {} of 3 within a minute)"
REFUSED_LINE = ("[QIRON] web process ended (crashed); not reloaded: 3 restarts within a minute already; "
                "the trader is asked what to do")
NEWS = {
    "fa": ["صفحه از نو راه\u200cاندازی شد", "ژورنال شما دوباره از فایل آن خوانده شد",
           "علت: با خطا متوقف شد یا از بیرون بسته شد"],
    "en": ["The view was restarted", "Your journal was read again from its file",
           "Why: it stopped with a fault or was ended from outside"],
}


class AttachedApp(harness.App):
    """The binary started here with its inspector server on, and WebKitWebDriver
    attached to that process: a session lost with a killed page can be opened
    again on the same run. Deleting a session leaves the app running; stop()
    ends it."""

    def start(self):
        if not os.environ.get("DISPLAY"):
            raise RuntimeError("no DISPLAY: run under tests/e2e/run.sh (xvfb-run)")
        driver = shutil.which("WebKitWebDriver")
        if not driver or not self.binary.exists():
            raise FileNotFoundError("WebKitWebDriver or the built binary is missing")
        self.tmp = Path(tempfile.mkdtemp(prefix="qiron-e2e-view-"))
        self.appdata.mkdir()
        self.home.mkdir()
        target = f"127.0.0.1:{harness.free_port()}"
        self._log = open(self.log_path, "wb")
        env = dict(self.environment(), WEBKIT_INSPECTOR_SERVER=target)
        self.proc = subprocess.Popen([str(self.binary)], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        port = harness.free_port()
        self.driver_proc = subprocess.Popen([driver, f"--port={port}", f"--target={target}"],
                                            env=self.environment(), stdout=self._log,
                                            stderr=subprocess.STDOUT)
        self.wd = harness.WebDriver(port)
        try:
            self.wd.wait_ready(time.monotonic() + 30)
            self.attach()
        except Exception:
            self.stop()
            raise
        return self

    def attach(self, timeout=30):
        """A new session on the running app, once its page has loaded. The
        driver lets go of a session lost with its page only when that session
        is next used: ending it first makes room for the new one."""
        if self.wd.session:
            try:
                self.wd.delete_session()
            except (OSError, harness.WebDriverError):
                self.wd.session = None
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                value = self.wd.request("POST", "/session", {"capabilities": {"alwaysMatch": {}}})
                self.wd.session = value["sessionId"]
                self.wd.s("POST", "/timeouts", {"script": self.script_timeout_ms})
                self.wait_loaded(timeout=max(1, deadline - time.monotonic()))
                return
            except (OSError, harness.WebDriverError, TimeoutError) as e:
                last = e
                time.sleep(0.2)
        raise TimeoutError(f"no session on the running app: {last}\n{self.log()[-2000:]}")

    def app_pid(self):
        return self.proc.pid if getattr(self, "proc", None) and self.proc.poll() is None else None

    def stop(self, timeout=20):
        try:
            if self.wd:
                self.wd.delete_session()
        except (OSError, harness.WebDriverError):
            pass
        if getattr(self, "proc", None) and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        super().stop(timeout)


class ViewRestart(unittest.TestCase):
    def setUp(self):
        self.app = AttachedApp()
        self.app.start()
        self.addCleanup(self.app.stop)

    def kill_page(self, restart):
        """Kills the page's process and waits for the app to say it reloads.
        The page must have loaded: WebKit's UI process aborts when a web
        process it is still starting dies before it has said its pid."""
        app = self.app
        victims = app.web_processes()
        self.assertTrue(victims, "no web process to kill\n" + app.log()[-2000:])
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        for pid in victims:
            self.assertTrue(app.wait_pid_gone(pid, 10), f"web process {pid} outlived SIGKILL")
        want = RESTART_LINE.format(restart) if restart else REFUSED_LINE
        deadline = time.monotonic() + 20
        while want not in app.log() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(want, app.log())
        self.assertIsNotNone(app.app_pid(), "the app ended with its page\n" + app.log()[-2000:])

    def news(self, lang):
        app = self.app
        el = app.wait_element(css=".qa-shell .qa-store-warning--view", timeout=20)
        text = app.text(el)
        for part in NEWS[lang]:
            self.assertIn(part, text, lang)
        self.assertEqual(app.execute("return document.querySelector('.qa-shell').getAttribute('lang');"), lang)
        return el

    def switch_language(self, code):
        app = self.app
        app.click(app.wait_element(css=f".qa-lang__item[lang='{code}']"))
        # The switch reloads the page in the same process: the session stays.
        app.wait_across_reload("return document.readyState === 'complete' && "
                               "!!document.querySelector(`.qa-shell[lang='%s']`);" % code)

    def test_killed_page_comes_back_with_the_journal_and_says_so(self):
        app = self.app
        # After the page's own start-up, which writes the trade list it read.
        app.wait_element(css=".qa-shell .qt-page", timeout=20)
        self.assertIsNone(app.invoke("qiron_db_set", {"key": "kept", "value": "before the kill"}))
        trades = [{"id": "t-1", "accountId": "acc-default", "symbol": "EURUSD", "profit": 12.5,
                   "entryTime": "2024-05-02T10:00:00Z", "exitTime": "2024-05-02T11:00:00Z"}]
        app.invoke("qiron_trades_replace_all", {"json": json.dumps(trades)})
        self.assertEqual(app.find_all(".qa-store-warning--view"), [], "news before any restart")

        started = time.monotonic()
        self.kill_page(1)
        app.attach()
        back = time.monotonic() - started
        self.assertEqual(app.invoke("qiron_db_get", {"key": "kept"}), "before the kill")
        status = app.invoke("qiron_db_status")
        self.assertEqual(status["view"], {"cause": "crashed", "restarts": 1})
        got = app.invoke("qiron_trades_get_all")
        got = json.loads(got) if isinstance(got, str) else got
        self.assertEqual([t["id"] for t in got], ["t-1"])
        self.news("fa")
        app.save_screenshot("view-restarted-fa")
        self.switch_language("en")
        self.news("en")
        app.save_screenshot("view-restarted-en")
        # Closed, the news stays closed on the next load of this window.
        app.click(app.find(".qa-store-warning--view .q-banner__close"))
        app.wait_for("return !document.querySelector('.qa-store-warning--view');", timeout=10)
        self.switch_language("fa")
        time.sleep(0.3)
        self.assertEqual(app.find_all(".qa-store-warning--view"), [])
        print(f"\n  page back and answering {back:.1f} s after the kill", flush=True)

    def test_a_page_that_keeps_ending_is_not_reloaded_past_the_budget(self):
        app = self.app
        for restart in (1, 2, 3):
            self.kill_page(restart)
            app.attach()
        self.kill_page(None)
        question = None
        deadline = time.monotonic() + 20
        while question is None and time.monotonic() < deadline:
            question = self.question_window()
            time.sleep(0.1)
        self.assertIsNotNone(question, "no question over the window\n" + app.log()[-2000:])
        screenshot_x_window(question["id"], "view-stopped-question")
        screenshot_x_window("root", "view-stopped-question-over-window")
        self.assertEqual(app.web_processes(), [], "a page was loaded past the budget")
        # Enter picks the default choice: try again.
        for _ in range(4):
            press_enter(question["id"])
            deadline = time.monotonic() + 5
            while "[QIRON] reloading the page at the trader's request" not in app.log() \
                    and time.monotonic() < deadline:
                time.sleep(0.05)
            if "[QIRON] reloading the page at the trader's request" in app.log():
                break
        app.attach()
        self.assertEqual(app.invoke("qiron_db_status")["view"], {"cause": "crashed", "restarts": 4})
        self.news("fa")
        self.assertIn("4", app.text(app.find(".qa-store-warning--view .qa-store-warning__count")))
        print(f"\n  {app.log().count('reloading the page')} reloads, the question and its answer", flush=True)

    def question_window(self):
        """The question's X window among the app's windows, or None."""
        env = dict(os.environ, LC_ALL="C.UTF-8")
        tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                              env=env, check=True).stdout
        pid = self.app.app_pid()
        for line in tree.splitlines():
            line = line.strip()
            if not line.startswith("0x"):
                continue
            wid = line.split()[0]
            props = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID", "_NET_WM_NAME", "WM_TRANSIENT_FOR"],
                                   capture_output=True, text=True, env=env).stdout
            if f"_NET_WM_PID(CARDINAL) = {pid}" in props and '_NET_WM_NAME(UTF8_STRING) = "QIRON"' in props:
                state = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, env=env).stdout
                if "IsViewable" in state:
                    return {"id": wid, "title": "QIRON"}
        return None


if __name__ == "__main__":
    unittest.main()
