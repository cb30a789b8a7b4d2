"""The close handshake in the real window.

A close request comes from outside the way a window manager sends one: an
X client message WM_PROTOCOLS / WM_DELETE_WINDOW to the app's window, which
GTK turns into a delete-event. Run through tests/e2e/run.sh.
"""

import ctypes
import ctypes.util
import json
import shutil
import time
import unittest

import harness

EVENT = "qiron-app-close-requested"


# -- sending a close request as the window manager would ----------------------

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XInternAtom.restype = ctypes.c_ulong
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_XEvent)]
_xlib.XFlush.argtypes = [ctypes.c_void_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]


def send_close_request(window_id):
    """Sends WM_DELETE_WINDOW to the X window `window_id` (hex text)."""
    display = _xlib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        protocols = _xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = _xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        ev = _XEvent()
        ev.xclient.type = _CLIENT_MESSAGE
        ev.xclient.window = int(window_id, 16)
        ev.xclient.message_type = protocols
        ev.xclient.format = 32
        ev.xclient.data[0] = delete
        ev.xclient.data[1] = 0  # CurrentTime
        if not _xlib.XSendEvent(display, ev.xclient.window, 0, 0, ctypes.byref(ev)):
            raise RuntimeError("XSendEvent failed")
        _xlib.XFlush(display)
    finally:
        _xlib.XCloseDisplay(display)


# -- the page, as seen through WebDriver ----------------------------------------

COUNT_EVENTS = """
const done = arguments[arguments.length - 1];
window.__closeEvents = 0;
window.__QIRON__.event.listen(arguments[0], () => { window.__closeEvents += 1; })
  .then(() => done(true), (e) => done(String(e)));
"""

# Removes every listener of the event that the host knows, the page's own
# included: listener ids are small sequential numbers.
UNLISTEN_ALL = """
const done = arguments[arguments.length - 1];
const jobs = [];
for (let id = 0; id < 256; id++) {
  jobs.push(window.__QIRON__.core.invoke('plugin:event|unlisten', {event: arguments[0], eventId: id})
    .catch(() => null));
}
Promise.all(jobs).then(() => done(true));
"""

DIALOG = "return !!document.querySelector('[role=\"alertdialog\"]');"


def click(app, action):
    found = app.wd.s("POST", "/element", {
        "using": "css selector",
        "value": f'[role="alertdialog"] button[data-action="{action}"]'})
    # The one member of a W3C element reference is its id.
    (el,) = found.values()
    app.wd.s("POST", f"/element/{el}/click", {})


class CloseHandshake(unittest.TestCase):
    def start(self):
        app = harness.App().start()
        self.addCleanup(app.stop)
        app.wait_loaded()
        self.pid = app.app_pid()
        self.assertIsNotNone(self.pid, app.log())
        self.win = app.x_window()
        self.assertIsNotNone(self.win, "no mapped X window\n" + app.log())
        return app

    def assert_gone(self, app, timeout=10):
        self.assertTrue(app.wait_pid_gone(self.pid, timeout), "the app did not end\n" + app.log())

    def assert_open_for(self, app, seconds):
        """The window stays open and the page answers through `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertTrue(app.pid_alive(self.pid), "the app ended\n" + app.log())
            time.sleep(0.1)
        self.assertEqual(app.execute("return 1 + 1;"), 2)
        self.assertIsNotNone(app.x_window())

    def test_without_a_page_listener_the_watchdog_closes_after_1_5_s(self):
        app = self.start()
        self.assertTrue(app.execute_async(UNLISTEN_ALL, EVENT))
        start = time.monotonic()
        send_close_request(self.win["id"])
        self.assert_gone(app)
        elapsed = time.monotonic() - start
        # Held for the watchdog's 1.5 s; never asked anyone.
        self.assertGreaterEqual(elapsed, 1.5, elapsed)

    def test_a_hung_page_is_closed_by_the_watchdog(self):
        app = self.start()
        # From 0.5 s on, the page's thread is busy for 6 s, so it cannot
        # acknowledge. (The delay lets WebDriver's own reply out first.)
        app.execute("window.__busy = 0; setTimeout(() => { window.__busy = Date.now(); "
                    "const t = Date.now() + 6000; while (Date.now() < t) {} }, 500);")
        time.sleep(1.5)
        start = time.monotonic()
        send_close_request(self.win["id"])
        self.assert_gone(app)
        self.assertGreaterEqual(time.monotonic() - start, 1.5)

    def test_acknowledged_and_cancelled_stays_open_then_asks_again(self):
        app = self.start()
        self.assertIs(app.execute_async(COUNT_EVENTS, EVENT), True)
        send_close_request(self.win["id"])
        app.wait_for(DIALOG, timeout=10)
        self.assertEqual(app.execute("return window.__closeEvents;"), 1)
        click(app, "cancel")
        self.assertFalse(app.execute(DIALOG))
        # Well past the watchdog: the acknowledgement held it off.
        self.assert_open_for(app, 2.5)

        # The next request runs the whole handshake again: a new event, a new
        # question, and a new watchdog that this acknowledgement holds off too.
        send_close_request(self.win["id"])
        app.wait_for(DIALOG, timeout=10)
        self.assertEqual(app.execute("return window.__closeEvents;"), 2)
        self.assert_open_for(app, 2.5)
        self.assertTrue(app.execute(DIALOG), "the question waits for the user")

        # The user confirms: the page's forced close ends the app.
        try:
            click(app, "confirm")
        except harness.WebDriverError:
            pass  # the window may be gone before WebDriver finishes the click
        self.assert_gone(app)

    def test_force_close_without_a_held_request_closes_and_replies_null_first(self):
        # What the page saw reaches the test by WebDriver's answer, or, when
        # the window went first, by localStorage in the next run. Either can
        # be lost with the process (the storage process need not have written
        # the item yet): a run that left no word at all is tried again.
        for attempt in range(3):
            seen = self.force_close_once()
            if seen is not None:
                break
        self.assertIsNotNone(seen, "the page never saw the reply, in three runs")
        self.assertEqual(seen, {"ok": True, "value": None, "events": 0, "dialog": False})

    def force_close_once(self):
        first = harness.App(keep=True).start()
        self.addCleanup(shutil.rmtree, first.tmp, True)
        self.addCleanup(first.stop)
        first.wait_loaded()
        pid = first.app_pid()
        self.assertIs(first.execute_async(COUNT_EVENTS, EVENT), True)
        answered = None
        try:
            answered = first.execute_async("""
const done = arguments[arguments.length - 1];
window.__QIRON__.core.invoke('qiron_force_close', {}).then(
  (v) => ({ok: true, value: v === undefined ? 'undefined' : v}),
  (e) => ({ok: false, error: String(e)})
).then((r) => {
  r.events = window.__closeEvents;
  r.dialog = !!document.querySelector('[role="alertdialog"]');
  localStorage.setItem('e2e-force-close-reply', JSON.stringify(r));
  done(r);
});
""")
        except harness.WebDriverError:
            pass  # the window may be gone before WebDriver collects the result
        # Nothing holds this close request: no watchdog, no question.
        self.assertTrue(first.wait_pid_gone(pid, 10), "the app did not end\n" + first.log())
        first.stop()
        if answered is not None:
            return answered

        second = harness.App(env={"HOME": str(first.home), "APPDATA": str(first.appdata)}).start()
        self.addCleanup(second.stop)
        second.wait_loaded()
        seen = second.execute("return localStorage.getItem('e2e-force-close-reply');")
        second.stop()
        return None if seen is None else json.loads(seen)

    def test_page_cannot_close_or_destroy_its_window_itself(self):
        app = self.start()
        got = app.execute_async("""
const done = arguments[arguments.length - 1];
const w = window.__QIRON__.window.getCurrentWindow();
Promise.allSettled([w.destroy(), w.close()]).then((r) => done(r.map((x) => [x.status, String(x.reason)])));
""")
        self.assertEqual(got, [["rejected", "Command plugin:window|destroy not allowed by ACL"],
                               ["rejected", "Command plugin:window|close not allowed by ACL"]])
        self.assert_open_for(app, 0.5)


if __name__ == "__main__":
    unittest.main()
