"""The real binary on a journal file it cannot fully use, in the real window.

A broken journal (random bytes, a file cut short, a folder in its place)
gives the in-memory stand-in; a journal file or folder that takes no writes
is opened read-only. Either way the page's storage.health() says so with
the reason and the file, the shell shows a warning that cannot be closed,
in Persian and in English, and the file is left exactly as it was. A
normal start shows no warning.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
The read-only cases mark the file or folder immutable with chattr, which
holds for root too; where the file system cannot, they are skipped.
"""

import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness

DB_NAME = "qiron-data.sqlite3"

WAIT_READY = """
const done = arguments[arguments.length - 1];
window.storage.ready().then(() => done({ok: true, health: window.storage.health()}),
                            (e) => done({ok: false, error: String(e && e.message || e)}));
"""

SAVE = """
const done = arguments[arguments.length - 1];
window.storage.set(arguments[0], arguments[1]).then(() => done({ok: true}),
                                                   (e) => done({ok: false, error: String(e && e.message || e)}));
"""

SAVE_JOURNAL = """
const done = arguments[arguments.length - 1];
const s = window.QironStore;
s.saveAccounts([{id: 'acc-ro', name: 'Kept account', accountNumber: '5001'}])
  .then(() => s.replaceAllTrades([{id: 'ro-1', accountId: 'acc-ro', symbol: 'XAUUSD', type: 'Buy',
     entryTime: '2024-03-01T10:00', exitTime: '2024-03-01T11:00', profit: 25, commission: 0, swap: 0}]))
  .then(() => done(true), (e) => done(String(e && e.message || e)));
"""

MEMORY_LINE = "[QIRON] SQLite open failed ({}); using in-memory fallback\n"
READ_ONLY_LINE = "[QIRON] SQLite file is read-only ({}); nothing can be saved\n"

# What the warning must say, per outcome and language (zero-width
# non-joiners left out).
WARNING = {
    "memory": {
        "fa": ["ژورنال باز نشد", "پس از بستن قیرون نگه داشته نمی‌شود", "علت", "فایل ژورنال"],
        "en": ["The journal could not be opened", "Nothing you enter now will be kept after QIRON closes",
               "Why", "Journal file"],
    },
    "readOnly": {
        "fa": ["ژورنال فقط‌خواندنی باز شده است", "هیچ تغییری ذخیره نمی‌شود", "علت", "فایل ژورنال"],
        "en": ["The journal is open read-only", "no change can be saved", "Why", "Journal file"],
    },
}

LABEL_EN = {
    "file": "SQLite (local file)",
    "readOnly": "SQLite (local file, read-only)",
    "memory": "SQLite (temporary, in memory; nothing is kept after closing)",
}


def plain(text):
    return text.replace(harness.ZWNJ, "")


def chattr(flag, path):
    return subprocess.run(["chattr", flag, str(path)], capture_output=True).returncode == 0


LOCK_NAME = "qiron.lock"  # the running copy's claim on the folder, not the journal's


def folder_bytes(folder):
    """Every file below the folder with its bytes (a folder maps to None),
    the instance lock left out."""
    out = {}
    for p in sorted(Path(folder).rglob("*")):
        if p.name != LOCK_NAME:
            out[str(p.relative_to(folder))] = None if p.is_dir() else p.read_bytes()
    return out


class JournalNotInFullUse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One real journal, written by the real program, for the cases that
        # need one; its log folded into the file so a copy is whole.
        cls.work = Path(tempfile.mkdtemp(prefix="qiron-memfallback-"))
        maker = harness.App(env={"APPDATA": str(cls.work / "made")})
        with maker:
            maker.wait_loaded()
            r = maker.execute_async(WAIT_READY)
            assert r["ok"], r
            saved = maker.execute_async(SAVE_JOURNAL)
            assert saved is True, saved
        made = cls.work / "made" / "QIRON" / DB_NAME
        con = sqlite3.connect(made)
        con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        con.close()
        cls.journal = made.read_bytes()
        cls.locked = []

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def tearDown(self):
        while self.locked:
            chattr("-i", self.locked.pop())

    # -- the data folders --------------------------------------------------------
    def folder(self, name):
        appdata = self.work / name
        (appdata / "QIRON").mkdir(parents=True)
        return appdata

    def lock(self, path):
        if not chattr("+i", path):
            self.skipTest("chattr +i does not work on this file system")
        self.locked.append(path)

    # -- one run ----------------------------------------------------------------
    def run_app(self, appdata, mode, reason, check=None):
        """Starts the binary on `appdata`, checks health and the warning in
        both languages, runs `check(app)`, and answers the app's output."""
        path = str(appdata / "QIRON" / DB_NAME)
        app = harness.App(env={"APPDATA": str(appdata)})
        with app:
            app.wait_loaded()
            r = app.execute_async(WAIT_READY)
            self.assertTrue(r["ok"], f"{mode}: storage did not start: {r}\n{app.log()[-2000:]}")
            h = r["health"]
            self.assertEqual(h["backend"], "sqlite", h)
            self.assertTrue(h["ready"], h)
            self.assertEqual(h["store"], mode, h)
            self.assertEqual(h["labelEn"], LABEL_EN[mode], h)
            self.assertEqual(h["path"], path, h)
            if callable(reason):
                self.assertTrue(reason(h["reason"]), h)
                reason = h["reason"]
            self.assertEqual(h["reason"], reason, h)
            self.assertEqual(h["error"], reason, h)
            if mode != "file":
                self.assertNotEqual(h["labelFa"], "SQLite (فایل محلی)", h)
            for lang in ("fa", "en"):
                if lang == "en":
                    app.click_button("English")
                    self.wait_english(app)
                self.check_warning(app, mode, lang, reason, path)
            if check:
                check(app)
            log_before_exit = app.log()
        return log_before_exit

    def wait_english(self, app, timeout=20):
        app.wait_across_reload("return document.readyState === 'complete' && !!document.querySelector('.qa-shell')"
                               " && document.querySelector('.qa-shell').getAttribute('lang') === 'en';", timeout)

    def check_warning(self, app, mode, lang, reason, path):
        app.wait_element(css=".qa-shell .qa-footer .qiron-storage", timeout=20)
        if mode == "file":
            time.sleep(0.3)
            self.assertEqual(app.find_all(".qa-store-warning"), [], f"{lang}: a warning on a normal start")
            return
        el = app.wait_element(css=".qa-shell .qa-store-warning", timeout=20)
        self.assertEqual(app.attribute(el, "role"), "alert")
        text = plain(app.text(el))
        for part in WARNING[mode][lang]:
            self.assertIn(plain(part), text, f"{mode}/{lang}")
        self.assertIn(reason, text, f"{mode}/{lang}")
        self.assertIn(path, text, f"{mode}/{lang}")
        self.assertEqual(app.execute("return arguments[0].querySelectorAll('button').length;", {harness.ELEMENT_KEY: el}),
                         0, "the warning cannot be closed")
        footer = plain(app.text(app.find(".qa-footer .qiron-storage-label")))
        self.assertNotIn("SQLite (local file)" if lang == "en" else "SQLite (فایل محلی)", footer)
        app.save_screenshot(f"memfallback-{mode}-{self.id().rsplit('.', 1)[-1]}-{lang}")

    # -- the in-memory stand-in ---------------------------------------------------
    def check_memory(self, name, lay, reason):
        appdata = self.folder(name)
        lay(appdata / "QIRON" / DB_NAME)
        before = folder_bytes(appdata)

        def saves_last_only_the_session(app):
            r = app.execute_async(SAVE, "memoKey", {"kept": False})
            self.assertTrue(r["ok"], r)
            self.assertEqual(app.invoke("qiron_db_ping"), "ok|:memory:")
            self.assertEqual(app.execute("return window.storage.health().store;"), "memory")

        log = self.run_app(appdata, "memory", reason(appdata / "QIRON" / DB_NAME), saves_last_only_the_session)
        self.assertIn(MEMORY_LINE.format(reason(appdata / "QIRON" / DB_NAME)), log)
        self.assertEqual(folder_bytes(appdata), before, "the journal's folder changed")

    def test_random_bytes(self):
        noise = bytes((i * 151 + 7) % 256 for i in range(16384))
        self.check_memory("random", lambda p: p.write_bytes(noise),
                          lambda p: "sqlite schema: file is not a database")

    def test_a_journal_cut_short(self):
        self.check_memory("cut", lambda p: p.write_bytes(self.journal[: len(self.journal) // 2]),
                          lambda p: "sqlite schema: database disk image is malformed")

    def test_a_folder_in_the_journals_place(self):
        self.check_memory("folder", lambda p: (p / "inside").mkdir(parents=True),
                          lambda p: f"sqlite open {p}: unable to open database file")

    # -- the read-only journal ----------------------------------------------------
    def check_read_only(self, name, lock_folder, reason, lay=None):
        appdata = self.folder(name)
        db = appdata / "QIRON" / DB_NAME
        if lay:
            lay(db)
        else:
            db.write_bytes(self.journal)
            self.lock(db.parent if lock_folder else db)

        def shows_the_journal_and_saves_nothing(app):
            app.wait_element(css=".qt-page", timeout=20)
            got = app.wait_for("const s = window.QironStore; const t = s && s.getState().ready ? s.getTrades('all') : null;"
                               "return t && t.map((x) => x.id + '|' + x.symbol);", 20)
            self.assertEqual(got, ["ro-1|XAUUSD"])
            names = app.execute("return window.QironStore.getAccounts().map((a) => a.name);")
            self.assertEqual(names, ["Kept account"])
            r = app.execute_async(SAVE, "someKey", {"x": 1})
            self.assertFalse(r["ok"], "a save on a read-only journal must fail")
            self.assertIn("attempt to write a readonly database", r["error"])
            r = app.execute_async(SAVE, "trades", [])
            self.assertFalse(r["ok"], "emptying a read-only journal must fail")

        log = self.run_app(appdata, "readOnly", reason, shows_the_journal_and_saves_nothing)
        self.assertIn(READ_ONLY_LINE.format(reason) if isinstance(reason, str) else READ_ONLY_LINE[:32], log)
        self.assertTrue(db.read_bytes() == self.journal, "the journal file changed")

    def test_a_read_only_journal_file(self):
        self.check_read_only("rofile", False,
                             "the journal file cannot be written: Operation not permitted (os error 1)")

    def test_a_read_only_journal_folder(self):
        self.check_read_only("rofolder", True, "the journal's folder cannot be written: Operation not permitted (os error 1)")

    def test_a_full_disk_at_start(self):
        def fill(db):
            folder = db.parent
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", str(folder)],
                              capture_output=True).returncode != 0:
                self.skipTest("a small file system cannot be mounted here")
            self.addCleanup(subprocess.run, ["umount", "-l", str(folder)], capture_output=True)
            db.write_bytes(self.journal)
            try:
                with open(folder / "filler", "wb") as out:
                    while True:
                        out.write(b"f" * 4096)
                        out.flush()
            except OSError:
                pass

        self.check_read_only("full", False, lambda r: r.startswith("the disk holding the journal is full ("), fill)

    # -- a normal start -----------------------------------------------------------
    def test_a_normal_start_shows_no_warning(self):
        appdata = self.folder("normal")
        (appdata / "QIRON" / DB_NAME).write_bytes(self.journal)
        log = self.run_app(appdata, "file", None)
        self.assertNotIn("in-memory fallback", log)
        self.assertNotIn("is read-only", log)


if __name__ == "__main__":
    unittest.main()
