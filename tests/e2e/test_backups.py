"""Automatic backups in the real window.

A journal of 30,000 trades exports to about 19 MB, so two of its backups
already exceed what one stored value may hold. The journal is saved several
times through the page, as the trades page saves it; every save is followed
by its automatic backup, each in a value of its own beside a small index,
and the newest one restores the last list. A backup larger than one value
(playbook pictures beside the trades; a journal of 46 MB) is stored in
pieces, restores whole, and an app killed while it writes them leaves an
index that names only whole backups.

A backup that really fails, a push made while another process holds the
journal file's write lock, is shown to the trader in both languages: what
failed in words, the store's own text beneath, and the backups stored
before it stay as they were.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import json
import os
import signal
import sqlite3
import time
import unittest

import harness

INDEX = "__auto_backups"
VALUE_LIMIT = 33554432
TRADES = 30000
ROUNDS = 3
# About 46 MB of trade rows: a backup of two stored values.
LARGE_TRADES = 68000

# Trades as the bridge brings them in: five symbols at their own prices and
# digits, both directions, commissions by volume, Persian notes; a fixed
# sequence, so that every run builds the same journal. `round` marks the
# notes, so that each save's list can be told from the others.
MAKE_TRADES = r"""
function makeTrades(n, round) {
  let seed = 11 + round;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const fix = (v, d) => Number(v.toFixed(d));
  const symbols = [['EURUSD', 1.08, 5], ['XAUUSD', 2310, 2], ['GBPJPY', 191.4, 3], ['US30', 38900, 1], ['BTCUSD', 64000, 2]];
  const setups = ['بریکاوت', 'پولبک', 'Range', 'Trend'];
  const sessions = ['London', 'New York', 'Asia', 'London / New York'];
  const iso = (t) => t.toISOString().slice(0, 16);
  const list = new Array(n);
  for (let i = 0; i < n; i++) {
    const [sym, base, d] = symbols[i % symbols.length];
    const buy = rnd() < 0.5;
    const entry = base * (1 + (rnd() - 0.5) * 0.02);
    const move = base * (rnd() - 0.45) * 0.004;
    const vol = fix(0.01 + rnd() * 2, 2);
    const profit = fix(move * vol * (d === 5 ? 100000 : d === 3 ? 1000 : 10), 2);
    const commission = fix(-vol * 7, 2);
    const opened = new Date(Date.UTC(2021, 0, 1) + i * 3600e3 * 1.7);
    const closed = new Date(opened.getTime() + (5 + Math.floor(rnd() * 600)) * 60e3);
    const ticket = 41000000 + i * 3;
    list[i] = {
      id: 'mt-ea-mt5-5123456-p-' + ticket, accountId: i % 2 ? 'acc-live' : 'acc-prop', modelVersion: 3,
      timeZone: 'Asia/Tehran', symbol: sym, type: buy ? 'Buy' : 'Sell', status: 'closed',
      entryTime: iso(opened), exitTime: iso(closed), entryPrice: fix(entry, d),
      exitPrice: fix(buy ? entry + move : entry - move, d), volume: vol,
      sl: fix(buy ? entry - base * 0.002 : entry + base * 0.002, d),
      tp: fix(buy ? entry + base * 0.004 : entry - base * 0.004, d),
      commission, swap: i % 7 ? 0 : -1.2, profit, netPnl: fix(profit + commission, 2),
      setup: setups[i % 4], session: sessions[i % 4], grade: 'ABC'[i % 3],
      notes: 'دور ' + round + ' — ورود پس از شکست سطح',
      customValues: { emotion: i % 3 ? 'calm' : 'آرام', score: i % 10 },
      source: 'mt-ea', ticket: String(ticket), position: String(ticket), mtLogin: '5123456',
      mae: fix(base * rnd() * 0.001, d), mfe: fix(base * rnd() * 0.002, d), slInitialKnown: true,
    };
  }
  return list;
}
"""

SAVE_JOURNAL = MAKE_TRADES + r"""
const done = arguments[arguments.length - 1];
window.QironStore.replaceAllTrades(makeTrades(arguments[0], arguments[1])).then(
  () => done({ok: true}), (e) => done({ok: false, error: String(e && e.message || e)}));
"""

PAGE_CALL = r"""
const done = arguments[arguments.length - 1];
const [what, arg] = [arguments[0], arguments[1]];
const calls = {
  list: () => window.storage.listAutoBackups(),
  restore: () => window.storage.restoreAutoBackup(arg),
  setTrades: () => window.storage.set('trades', arg),
  push: () => window.storage.pushAutoBackup(arg),
  // Pictures of `arg` MB in all, made here rather than sent over the driver.
  setPlaybook: () => {
    const picture = 'data:image/png;base64,' + 'iVBORw0KGgo'.repeat(Math.ceil(arg * 1e5 / 11));
    const setups = Array.from({length: 10}, (_, i) => ({id: 'pb-' + i, name: 'بریکاوت', images: [picture]}));
    return window.storage.set('playbookData', {setups});
  },
};
Promise.resolve().then(calls[what]).then((value) => done({ok: true, value: value === undefined ? null : value}),
                                         (e) => done({ok: false, error: String(e && e.message || e)}));
"""

SHOWN = ("id", "at", "reason", "size")


def notes_round(trade):
    return trade["notes"].split(" ")[1]


def part_keys(entry):
    """The keys of one backup: its own, then one per further piece."""
    base = f"{INDEX}:{entry['id']}"
    return [base] + [f"{base}:{k}" for k in range(2, entry.get("parts", 1) + 1)]


class JournalWindow(unittest.TestCase):
    """One run of the app per class, with readers of its SQLite file."""

    @classmethod
    def setUpClass(cls):
        cls.app = harness.App(script_timeout_ms=300_000).start()
        cls.app.wait_loaded()
        cls.app.wait_for("return !!(window.QironStore && window.QironStore.getState().ready"
                         " && document.querySelector('.qt-page'));", timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def db(self):
        con = self.app.db_read_only(timeout=30)
        self.addCleanup(con.close)
        return con

    def kv(self, key):
        row = self.db().execute("SELECT value FROM kv WHERE key = ?", (key,)).fetchone()
        return None if row is None else row[0]

    def backup_keys(self):
        rows = self.db().execute("SELECT key FROM kv WHERE key LIKE '\\_\\_auto\\_backups:%' ESCAPE '\\'")
        return sorted(r[0] for r in rows)

    def page(self, what, arg=None):
        r = self.app.execute_async(PAGE_CALL, what, arg)
        self.assertTrue(r["ok"], f"{what}: {r}")
        return r["value"]

    def wait_index(self, length, timeout=90):
        deadline = time.monotonic() + timeout
        index = None
        while time.monotonic() < deadline:
            text = self.kv(INDEX)
            index = json.loads(text) if text else []
            if len(index) >= length:
                return index
            time.sleep(0.25)
        self.fail(f"{len(index or [])} automatic backups stored, {length} expected\n" + self.app.log()[-3000:])


class AutomaticBackupsOfAnOrdinaryJournal(JournalWindow):

    def test_saves_each_get_a_backup_the_newest_restores_and_one_over_a_value_is_stored_in_pieces(self):
        app = self.app
        # Saved as the trades page saves: each save arms the shared timer,
        # and its backup is awaited before the next save.
        for r in range(1, ROUNDS + 1):
            saved = app.execute_async(SAVE_JOURNAL, TRADES + r, r)
            self.assertTrue(saved["ok"], saved)
            self.wait_index(r)

        journal_bytes = self.db().execute("SELECT sum(length(CAST(payload AS BLOB))) FROM trades").fetchone()[0]
        self.assertGreater(journal_bytes, 17_000_000, "an ordinary journal of about 18.5 MB")

        index = json.loads(self.kv(INDEX))
        self.assertEqual([e["reason"] for e in index], ["trades-change"] * ROUNDS)
        self.assertEqual(self.backup_keys(), sorted(f"{INDEX}:{e['id']}" for e in index))
        total = 0
        for k, e in enumerate(index):
            self.assertEqual(list(e), ["id", "at", "reason", "size"], e)
            text = self.kv(f"{INDEX}:{e['id']}")
            total += len(text.encode())
            data = json.loads(text)
            rnd = ROUNDS - k
            self.assertEqual((data["auto"], data["reason"], data["exportedAt"]), (True, "trades-change", e["at"]))
            self.assertEqual(e["size"], len(text), e["id"])
            self.assertEqual(len(data["keys"]["trades"]), TRADES + rnd, e["id"])
            self.assertEqual({notes_round(t) for t in data["keys"]["trades"]}, {str(rnd)}, e["id"])
        self.assertGreater(total, VALUE_LIMIT, "the backups together would not fit one stored value")

        self.assertEqual(self.page("list"), index, "listing shows every stored backup, newest first")

        # Another list reaches the table without a backup; the newest backup
        # brings back the last saved list, and the backups stay as they were.
        self.page("setTrades", [{"id": "stray", "accountId": "acc-live"}])
        self.assertEqual(self.db().execute("SELECT count(*) FROM trades").fetchone()[0], 1)
        newest = json.loads(self.kv(f"{INDEX}:{index[0]['id']}"))["keys"]["trades"]
        self.page("restore", index[0]["id"])
        rows = {json.loads(p)["id"]: json.loads(p) for (p,) in self.db().execute("SELECT payload FROM trades")}
        self.assertEqual(len(rows), TRADES + ROUNDS)
        self.assertEqual(rows, {t["id"]: t for t in newest})
        self.assertEqual(json.loads(self.kv(INDEX)), index)
        app.save_screenshot("backups-restored")

        # Playbook pictures make the next export larger than one value may
        # be: that backup is stored in two pieces, each within the limit,
        # and nothing is shown to the trader.
        self.page("setPlaybook", 15)
        saved = app.execute_async(SAVE_JOURNAL, TRADES + 4, 4)
        self.assertTrue(saved["ok"], saved)
        index = self.wait_index(ROUNDS + 1)
        self.assertEqual(index[0].get("parts"), 2, index[0])
        self.assertEqual(self.backup_keys(), sorted(k for e in index for k in part_keys(e)))
        pieces = [self.kv(k) for k in part_keys(index[0])]
        self.assertTrue(all(len(p.encode()) <= VALUE_LIMIT for p in pieces))
        self.assertEqual(len(json.loads("".join(pieces))["keys"]["trades"]), TRADES + 4)
        self.assertEqual(self.page("list"), [{k: e[k] for k in SHOWN} for e in index])
        self.assertEqual(app.find_all(".qa-backup-warning"), [])


# The list as earlier versions stored it: the whole envelopes inside the
# entries of one value. A journal left with one such copy (the second no
# longer fitting beside it) is read as it is, and the next save moves it.
SEED_EARLIER_LAYOUT = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const data = await window.storage.exportAll();
  data.auto = true;
  data.reason = 'trades-change';
  const entry = {id: 'ab-1700000000000', at: data.exportedAt, reason: data.reason,
                 size: JSON.stringify(data).length, data};
  await window.storage.set('__auto_backups', [entry]);
  return entry.id;
})().then((id) => done({ok: true, value: id}), (e) => done({ok: false, error: String(e && e.message || e)}));
"""


class EarlierLayoutInTheRealFile(JournalWindow):

    def test_one_copy_in_the_earlier_layout_is_listed_restored_and_moved_by_the_next_save(self):
        app = self.app
        r = app.execute_async(MAKE_TRADES + r"""
const done = arguments[arguments.length - 1];
window.storage.set('trades', makeTrades(arguments[0], 1)).then(() => done(true), (e) => done(String(e)));
""", TRADES)
        self.assertIs(r, True)
        seeded = app.execute_async(SEED_EARLIER_LAYOUT)
        self.assertTrue(seeded["ok"], seeded)
        old_id = seeded["value"]
        old = json.loads(self.kv(INDEX))[0]
        self.assertEqual([e["id"] for e in self.page("list")], [old_id])

        saved = app.execute_async(SAVE_JOURNAL, TRADES + 2, 2)
        self.assertTrue(saved["ok"], saved)
        index = self.wait_index(2)
        self.assertEqual(index[1], {k: old[k] for k in ("id", "at", "reason", "size")}, "the old entry keeps its fields")
        self.assertEqual(self.backup_keys(), sorted(f"{INDEX}:{e['id']}" for e in index))
        self.assertEqual(json.loads(self.kv(f"{INDEX}:{old_id}")), old["data"], "the old copy moved whole")
        self.assertEqual(self.page("list"), index)

        self.page("restore", old_id)
        rows = [json.loads(p) for (p,) in self.db().execute("SELECT payload FROM trades")]
        self.assertEqual(len(rows), TRADES)
        self.assertEqual({notes_round(t) for t in rows}, {"1"})


class AnIdPastTheDoublesExactRange(JournalWindow):

    def test_two_pushes_after_it_keep_two_backups_of_their_own(self):
        app = self.app
        far = "ab-9007199254740993"
        data = {"schemaVersion": 3, "dataModelVersion": 3, "exportedAt": "2024-05-01T10:00:00.000Z", "app": "QIRON",
                "keys": {"trades": [{"id": "far-0", "accountId": "acc-1"}]}, "auto": True, "reason": "far"}
        text = json.dumps(data)
        self.assertIsNone(app.invoke("qiron_db_set", {"key": f"{INDEX}:{far}", "value": text}))
        entry = {"id": far, "at": data["exportedAt"], "reason": "far", "size": len(text)}
        self.assertIsNone(app.invoke("qiron_db_set", {"key": INDEX, "value": json.dumps([entry])}))
        lists = {tag: [{"id": f"{tag}-{i}", "accountId": "acc-1"} for i in range(n)] for tag, n in (("a", 2), ("b", 3))}
        for tag, trades in lists.items():
            self.page("setTrades", trades)
            self.page("push", tag)
        index = json.loads(self.kv(INDEX))
        self.assertEqual([e["reason"] for e in index], ["b", "a", "far"])
        self.assertEqual(len({e["id"] for e in index}), 3, index)
        self.assertEqual(self.backup_keys(), sorted(f"{INDEX}:{e['id']}" for e in index))
        for e in index:
            self.page("restore", e["id"])
            ids = sorted(json.loads(p)["id"] for (p,) in self.db().execute("SELECT payload FROM trades"))
            want = lists.get(e["reason"], data["keys"]["trades"])
            self.assertEqual(ids, sorted(t["id"] for t in want), e)


# The backup keys and the index in one read of the file, so that the two
# agree with each other whatever the app writes meanwhile.
BACKUP_ROWS = ("SELECT key, CASE WHEN key = ?1 THEN value END FROM kv"
               " WHERE key >= ?1 AND key < ?1 || ';'")


class BackupOfA46MbJournal(JournalWindow):
    """The app is killed at the end: one test, alone in its run of the app."""

    def index_and_keys(self, con):
        rows = con.execute(BACKUP_ROWS, (INDEX,)).fetchall()
        index = next((json.loads(v) for k, v in rows if k == INDEX), [])
        return index, sorted(k for k, _ in rows if k != INDEX)

    def assert_whole(self, entry, trades):
        pieces = [self.kv(k) for k in part_keys(entry)]
        self.assertNotIn(None, pieces, f"every piece of {entry['id']} is stored")
        self.assertTrue(all(len(p.encode()) <= VALUE_LIMIT for p in pieces), entry)
        text = "".join(pieces)
        self.assertEqual(len(text), entry["size"], entry)
        self.assertEqual(len(json.loads(text)["keys"]["trades"]), trades, entry)
        return text

    def test_pushed_in_pieces_listed_restored_whole_and_killed_during_a_push(self):
        app = self.app
        saved = app.execute_async(SAVE_JOURNAL, LARGE_TRADES, 1)
        self.assertTrue(saved["ok"], saved)
        journal_bytes = self.db().execute("SELECT sum(length(CAST(payload AS BLOB))) FROM trades").fetchone()[0]
        self.assertGreater(journal_bytes, 46_000_000, "a journal of 46 MB")

        [entry] = self.wait_index(1, timeout=120)
        self.assertEqual((list(entry), entry["reason"]), ([*SHOWN, "parts"], "trades-change"))
        self.assertGreaterEqual(entry["parts"], 2)
        self.assertEqual(self.backup_keys(), sorted(part_keys(entry)))
        backup = json.loads(self.assert_whole(entry, LARGE_TRADES))["keys"]["trades"]
        self.assertEqual(self.page("list"), [{k: entry[k] for k in SHOWN}])

        self.page("setTrades", [{"id": "stray", "accountId": "acc-live"}])
        self.page("restore", entry["id"])
        rows = {json.loads(p)["id"]: json.loads(p) for (p,) in self.db().execute("SELECT payload FROM trades")}
        self.assertEqual(rows, {t["id"]: t for t in backup}, "the whole list is back")
        del rows, backup

        # kill -9 while a push writes its pieces: caught when a piece stands
        # in the file that the index does not name. A push that got through
        # first is one more whole backup; the next one is tried.
        pid = app.app_pid()
        con = self.db()
        cut = None
        for _ in range(4):
            before, _ = self.index_and_keys(con)
            app.execute("window.storage.pushAutoBackup('cut'); return true;")
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                index, keys = self.index_and_keys(con)
                named = {k for e in index for k in part_keys(e)}
                left = [k for k in keys if k not in named]
                if left:
                    os.kill(pid, signal.SIGKILL)
                    cut = left
                    break
                if len(index) > len(before):
                    break
                time.sleep(0.005)
            if cut:
                break
        self.assertTrue(cut, "no push was caught between its pieces and its index")
        self.assertTrue(app.wait_pid_gone(pid, 10))

        # What the file holds after the kill: an index of whole backups,
        # each of them restorable text, and the cut push's pieces unnamed.
        index, keys = self.index_and_keys(self.db())
        self.assertEqual([e["id"] for e in index], [e["id"] for e in before], "the cut push is not named")
        for e in index:
            self.assert_whole(e, LARGE_TRADES)
        self.assertTrue(set(cut) <= set(keys) - {k for e in index for k in part_keys(e)}, (cut, keys))


BANNER_TEXT = "return (document.querySelector('.qa-backup-warning .q-banner__text') || {}).textContent || '';"

# The store's words when another process holds the write lock past its wait.
LOCKED = "sqlite set: database is locked"
NOT_WRITTEN = {
    "fa": "پشتیبان خودکار ذخیره نشد: قیرون نتوانست آن را در ژورنال بنویسد. پشتیبان‌های خودکار قبلی حفظ شده‌اند.",
    "en": "The automatic backup was not stored: QIRON could not write it to the journal. Earlier automatic backups are kept.",
}


class BackupRefusedByTheJournalFile(JournalWindow):

    def hold_write_lock(self):
        """Another process's open write transaction on the journal file: the
        app's writes wait out their busy time and fail, its reads go on."""
        con = sqlite3.connect(str(self.app.db_path), timeout=5, isolation_level=None)
        con.execute("BEGIN IMMEDIATE")
        return con

    def test_a_backup_that_cannot_be_written_is_shown_in_both_languages(self):
        app = self.app
        saved = app.execute_async(SAVE_JOURNAL, 200, 1)
        self.assertTrue(saved["ok"], saved)
        index = self.wait_index(1)
        keys = self.backup_keys()

        for round_, lang in enumerate(("fa", "en"), start=2):
            if lang == "en":
                app.click_button("English")
                app.wait_across_reload("return document.readyState === 'complete' && !!document.querySelector('.qt-page')"
                                       " && document.querySelector('.qa-shell').getAttribute('lang') === 'en';", timeout=60)
            # The save goes through; its backup, 2.5 s later, meets the lock.
            saved = app.execute_async(SAVE_JOURNAL, 200 + round_, round_)
            self.assertTrue(saved["ok"], saved)
            lock = self.hold_write_lock()
            try:
                app.wait_element(css=".qa-backup-warning", timeout=60)
                banner = app.find(".qa-backup-warning")
                self.assertEqual(app.attribute(banner, "role"), "alert")
                self.assertEqual(app.execute(BANNER_TEXT), NOT_WRITTEN[lang] + "\n" + LOCKED)
                # The store's text is a line of its own, left to right in Persian too.
                line = app.execute("const t = document.querySelector('.qa-backup-warning .q-banner__text');"
                                   " const b = t.lastElementChild;"
                                   " return b ? [b.tagName, b.getAttribute('dir'), b.textContent] : null;")
                if lang == "fa":
                    self.assertEqual(line, ["BDI", "ltr", LOCKED])
                app.save_screenshot(f"{lang}-backup-not-written")
            finally:
                lock.execute("ROLLBACK")
                lock.close()
            self.assertEqual(json.loads(self.kv(INDEX)), index, "the stored backups stay as they were")
            self.assertEqual(self.backup_keys(), keys, "nothing of the failed backup is left")
            app.click(app.find(".qa-backup-warning .q-banner__close"))
            app.wait_for("return !document.querySelector('.qa-backup-warning');")

        # With the lock gone the next save has its backup again.
        saved = app.execute_async(SAVE_JOURNAL, 210, 9)
        self.assertTrue(saved["ok"], saved)
        self.assertEqual(self.wait_index(2)[1:], index)
        self.assertEqual(app.find_all(".qa-backup-warning"), [])


if __name__ == "__main__":
    unittest.main()
