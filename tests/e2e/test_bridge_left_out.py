"""What the bridge leaves out, told in the real window: a per-login deal file
over the native read limit beside a readable one with a live heartbeat, named
in the automatic cycle's banner and the manual synchronisation's; and a
journal of about 55 MB of trades with pictures that keeps taking the live
advisor's new deals, without their pictures, with the trader told why.
Persian first, then English through the shell's language switch; a
screenshot of each message.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary, node).
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness

ADVISOR = harness.REPO / "tests" / "advisor" / "advisor.js"
READ_LIMIT = 33554432

# What settings do when the trader adds an account with Bridge sync on.
SAVE_ACCOUNT = """
await window.storage.ready();
await window.QironStore.saveAccounts([window.normalizeAccount({id: 'acc-1', name: 'Live', accountNumber: args[0],
  broker: 'Demo-Server', mtBridgeSyncEnabled: true})]);
return window.QironStore.getAccounts().length;
"""

# One automatic cycle now rather than at the next watch tick; null while the
# watch's own cycle runs, so it is asked again until it answers.
CYCLE = """
for (let i = 0; i < 200; i++) {
  const r = await window.QironMtEaSync.runAutoCycle();
  if (r !== null) return {added: r.added || 0, unchanged: !!r.unchanged};
  await new Promise((res) => setTimeout(res, 100));
}
throw new Error('no cycle could start');
"""

# A journal of old bridge trades of another login, each with two chart
# pictures of about 110 KB as data URLs, to about args[0] bytes, saved
# through the store as any whole-list write.
FILL_JOURNAL = """
await window.storage.ready();
const [bytes] = args;
const chunk = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABXirTuQ';
const picture = (i, n) => 'data:image/png;base64,' + (String(i) + '-' + n + chunk).repeat(1500);
const list = [];
let size = 2;
for (let i = 0; size < bytes; i++) {
  const t = {id: 'mt-ea-MT5-999-p-' + (700000 + i), accountId: 'acc-1', source: 'mt-ea', status: 'closed',
    position: String(700000 + i), ticket: String(700000 + i), mtLogin: '999', mtPlatform: 'MT5', symbol: 'EURUSD',
    type: 'Buy', volume: '1', entryPrice: '1.1', exitPrice: '1.101', profit: '10', modelVersion: 3,
    entryTime: '2023-06-01T10:00:00', exitTime: '2023-06-01T11:00:00',
    entryImage: picture(i, 1), exitImage: picture(i, 2)};
  size += JSON.stringify(t).length + 1;
  list.push(t);
}
await window.QironStore.replaceAllTrades(list);
return list.length;
"""

BANNER = "const b = document.querySelector('.qt-page .q-banner'); return b ? b.innerText : '';"


def deal(login, position, **extra):
    rec = {"account": login, "platform": "MT5", "server": "Demo-Server", "mode": "demo", "ticket": position,
           "position": position, "symbol": "GBPUSD", "type": "sell", "volume": 0.3,
           "entryTime": harness.mt_time(time.time() - 120), "exitTime": harness.mt_time(time.time() - 5),
           "entryPrice": 1.27, "exitPrice": 1.265, "sl": 1.275, "tp": 1.26, "profit": 15}
    rec.update(extra)
    return rec


class LeftOutInWindow(harness.PageChecks, unittest.TestCase):
    poll_interval = 0.2

    @classmethod
    def setUpClass(cls):
        cls.node = shutil.which("node")
        if not cls.node:
            raise unittest.SkipTest("node is missing")
        cls.tmp = Path(tempfile.mkdtemp(prefix="qiron-e2e-left-out-"))
        cls.terminal = harness.running_terminal(cls.tmp)

    @classmethod
    def tearDownClass(cls):
        cls.terminal.kill()
        cls.terminal.wait()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.procs = []
        self.app = harness.App().start()
        self.app.wait_loaded()
        self.app.wait_element(css=".qt-page", timeout=20)
        self.inbox = self.app.appdata / "MetaQuotes" / "Terminal" / "Common" / "Files" / "QIRON"
        self.inbox.mkdir(parents=True)

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                p.wait(5)
        self.app.stop()

    # -- helpers ------------------------------------------------------------------
    def rows(self):
        con = self.app.db_read_only()
        try:
            out = con.execute("SELECT id, payload FROM trades").fetchall()
        finally:
            con.close()
        return {i: json.loads(p) for i, p in out}

    def banner(self):
        return self.app.execute(BANNER).replace(harness.ZWNJ, "")

    def wait_banner(self, *needles, timeout=20):
        plain = [n.replace(harness.ZWNJ, "") for n in needles]
        return self.poll(lambda: (lambda b: b if all(n in b for n in plain) else "")(self.banner()),
                         timeout, f"the banner with {needles}")

    def close_banner(self):
        self.app.click(self.app.find(".qt-page .q-banner__close"))
        self.poll(lambda: self.banner() == "", 5, "the banner closed")

    def english(self):
        self.app.click_button("English")
        self.app.wait_across_reload("return document.readyState === 'complete' && !!document.querySelector('.qt-page') && "
                                    "document.querySelector('.qa-shell').getAttribute('lang') === 'en';")

    def manual_sync(self, lang):
        self.app.click_button("Import" if lang == "en" else "ایمپورت")
        self.app.wait_element(css=".qt-import-menu")
        self.app.click_button("Sync from MetaTrader (Bridge EA)" if lang == "en" else "همگام‌سازی از متاتریدر (Bridge EA)",
                              within="//*[contains(@class,'qt-import-menu')]")

    # -- the stories ----------------------------------------------------------------
    def test_a_deal_file_over_the_read_limit_is_named_beside_a_readable_one(self):
        started = time.monotonic()
        login, big = "424242", "MT5_525252.jsonl"
        alive = self.inbox / f"MT5_{login}.alive.jsonl"
        alive.write_text(json.dumps({"account": int(login), "server": "Demo-Server"}) + "\n")
        (self.inbox / f"MT5_{login}.jsonl").write_text(json.dumps(deal(login, 810001)) + "\n")
        with open(self.inbox / big, "wb") as f:   # sparse: the size is what the native side checks
            f.truncate(READ_LIMIT + 1)
        self.assertEqual(self.page(SAVE_ACCOUNT, login), 1)
        texts = {
            "fa": ("خوانده نشدند", big, "بزرگ‌تر از ۳۲ مگابایت", "InpHistoryDays"),
            "en": ("Some Bridge files could not be read", big, "larger than 32 MiB", "InpHistoryDays"),
        }
        for lang, position in (("fa", 810002), ("en", 810003)):
            if lang == "en":
                self.english()
            with open(self.inbox / f"MT5_{login}.jsonl", "a") as f:
                f.write(json.dumps(deal(login, position)) + "\n")
            os.utime(alive)
            # The automatic cycle names the file in its event; the page shows it.
            self.page(CYCLE)
            text = self.wait_banner(*texts[lang])
            self.assertNotIn("No EA file" if lang == "en" else "فایل EA پیدا نشد", text)
            self.app.save_screenshot(f"{lang}-bridge-unreadable-auto")
            self.close_banner()
            # The manual synchronisation names it too, below what it brought.
            with open(self.inbox / f"MT5_{login}.jsonl", "a") as f:
                f.write(json.dumps(deal(login, position + 10)) + "\n")
            os.utime(alive)
            self.manual_sync(lang)
            added = "MT Bridge: added 1 trade(s)" if lang == "en" else "Bridge متاتریدر: 1 معامله اضافه شد"
            text = self.wait_banner(added, *texts[lang])
            self.assertIn("q-banner--error", self.app.attribute(self.app.find(".qt-page .q-banner"), "class"))
            self.app.save_screenshot(f"{lang}-bridge-unreadable-manual")
            self.assertIn(f"mt-ea-MT5-{login}-p-{position + 10}", self.rows())
        ids = sorted(self.rows())
        self.assertEqual(ids, sorted(f"mt-ea-MT5-{login}-p-{p}" for p in (810001, 810002, 810012, 810003, 810013)), ids)
        print(f"\n[left-out] unreadable file story: {time.monotonic() - started:.1f} s")

    def test_a_journal_full_of_pictures_keeps_taking_trades(self):
        started = time.monotonic()
        login = "1001"
        self.assertEqual(self.page(SAVE_ACCOUNT, login), 1)
        count = self.page(FILL_JOURNAL, 55_000_000)
        con = self.app.db_read_only()
        size = con.execute("SELECT sum(length(payload)) FROM trades").fetchone()[0]
        con.close()
        self.assertGreater(size, 54_000_000, f"{count} trades of {size} bytes")
        print(f"\n[left-out] journal of {count} trades, {size / 1e6:.1f} MB of payload, "
              f"in {time.monotonic() - started:.1f} s")
        files = self.inbox.parent
        for lang in ("fa", "en"):
            if lang == "en":
                self.english()
                # A new session: the trader is told again, once, in English.
                self.advisor_one(files, login, 880101)
            else:
                p = subprocess.Popen([self.node, str(ADVISOR), str(files), "scenario", "MT5", login, "--step-ms", "300"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.procs.append(p)
                self.assertTrue(harness.wait_line(p, "scenario written", 20), "the advisor did not write its scenario")
            want = f"mt-ea-MT5-{login}-p-{880001 if lang == 'fa' else 880101}"

            def arrived():
                self.page(CYCLE)
                t = self.rows().get(want)
                return t if t and t.get("status") == "closed" else None

            t = self.poll(arrived, 60, f"the new trade {want} in the SQLite file")
            self.assertNotIn("entryImage", t)
            self.assertNotIn("exitImage", t)
            position = want.split("-p-")[1]
            self.assertTrue((self.inbox / "screenshots" / f"{position}-01.png").exists(), "the picture stays in the folder")
            needle = ("New chart pictures are no longer attached", "75%", "screenshots") if lang == "en" \
                else ("تصویرهای چارت تازه دیگر به معاملات پیوست نمی‌شوند", "۷۵٪", "screenshots")
            self.wait_banner(*needle)
            self.app.save_screenshot(f"{lang}-bridge-pictures-notice")
        self.assertEqual(len(self.rows()), count + 2)
        print(f"[left-out] pictures story: {time.monotonic() - started:.1f} s")

    def advisor_one(self, files, login, position):
        """One more closed position with its two pictures, the heartbeat live."""
        src = (f"const {{Advisor, deal}} = require({json.dumps(str(ADVISOR))});"
               f"const a = new Advisor({json.dumps(str(files))});"
               f"a.screenshot({position}, 1); a.screenshot({position}, 2);"
               f"a.appendDeal('MT5', '{login}', deal({json.dumps(deal(login, position))}));"
               f"a.heartbeat('MT5', '{login}'); a.close();")
        subprocess.run([self.node, "-e", src], check=True, timeout=30)


if __name__ == "__main__":
    unittest.main()
