"""The harness itself: an app that ends before its session is made.

WebKitWebDriver never answers a session whose browser exited before it
connected; the harness must see the exit and fail at once, with the app's
own words in the error, instead of waiting out the request's timeout.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver).
"""

import tempfile
import time
import unittest
from pathlib import Path

import harness


class FastStartFailure(unittest.TestCase):
    def test_an_app_that_exits_at_once_fails_the_start_with_its_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            stand_in = Path(tmp) / "qiron"
            stand_in.write_text("#!/bin/sh\n"
                                "echo 'stand-in: failed to initialise GTK: cannot open display' >&2\n"
                                "exit 1\n")
            stand_in.chmod(0o755)
            app = harness.App(binary=stand_in)
            began = time.monotonic()
            with self.assertRaises(harness.StartError) as caught:
                app.start()
            waited = time.monotonic() - began
        message = str(caught.exception)
        self.assertIn("the app exited before the session was made", message)
        self.assertIn("stand-in: failed to initialise GTK: cannot open display", message)
        # Far below the request's own timeout of 120 s: the exit was seen.
        self.assertLess(waited, 30, message)
        self.assertIsNone(app.driver_proc, "the driver is left running")
        self.assertFalse(app.tmp.exists(), "the run's folder is left behind")

    def test_the_real_app_still_starts(self):
        with harness.App() as app:
            app.wait_loaded()
            self.assertIsNotNone(app.app_pid())
            self.assertEqual(app.invoke("qiron_db_ping"), "ok|" + str(app.db_path))


if __name__ == "__main__":
    unittest.main()
