"""The MetaTrader symbol import in the real window: the web view's own
DecompressionStream and TextDecoder over real archives that zipfile writes;
then the settings page as the trader uses it: a file chosen in its file
chooser merged into the seeded table, ZIP bombs and a table too large for
the store refused, and a read-only journal whose writes fail, each with its
alert in both languages, checked against the SQLite file.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness
import zip_writer

CONFIG = json.dumps({"ConfigSymbols": [
    {"Symbol": "EURUSD", "Description": "Euro vs US Dollar", "Path": "Forex\\Majors\\EURUSD",
     "ContractSize": 100000, "TickSize": 0.00001, "TickValue": 1, "Digits": 5, "Spread": "12,5",
     "CurrencyProfit": "USD"},
    {"Symbol": "xauusd", "Description": "طلا", "Path": "Metals\\Spot", "ContractSize": 100, "Point": 0.01,
     "CurrencyProfit": "", "CurrencyMargin": "EUR"},
] * 200}, ensure_ascii=False)
CODES = ["EURUSD", "XAUUSD"] * 200
UTF16 = b"\xff\xfe" + CONFIG.encode("utf-16-le")

IMPORT = """
const done = arguments[arguments.length - 1];
const [b64, name, type, lang] = arguments;
window.__qironLang = lang;
const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
window.QironMtSymbolImport.importFromFile(new File([bytes], name, { type })).then(
  (r) => done({ ok: true, fileName: r.fileName, symbols: r.symbols }),
  (e) => done({ ok: false, code: String(e && e.message), detail: e && e.detail, text: window.mtSymbolImportErrorText(e) }));
"""


def archive(stream=False, method="deflated", data=UTF16):
    return zip_writer.write_zip([("readme.txt", b"Exported from the terminal.\r\n", method),
                                 ("export/", b"", method), ("export/symbols.json", data, method)], stream)


def lying_size(told):
    """archive() with the compressed size in its JSON entry's local header
    changed: told(true size) gives the size it tells. The entry is the
    last one, the central directory right behind its data."""
    good = bytearray(archive())
    header = good.index(b"export/symbols.json") - 30
    assert good[header:header + 4] == b"PK\x03\x04" and not good[header + 6] & 8, "no data descriptor"
    size = int.from_bytes(good[header + 18:header + 22], "little")
    good[header + 18:header + 22] = told(size).to_bytes(4, "little")
    return bytes(good)


LYING = [("a size of 0 without a data descriptor", lambda n: 0), ("5 bytes too many", lambda n: n + 5),
         ("40 bytes too many", lambda n: n + 40)]


class SymbolImportInWindow(harness.SharedAppCase):
    def run_import(self, data, name, media="", lang="en"):
        return self.app.execute_async(IMPORT, base64.b64encode(data).decode(), name, media, lang)

    def test_archives_and_text_import_the_same_symbols(self):
        cases = [
            ("deflated", archive(), "symbols.zip", "application/zip"),
            ("deflated, streamed", archive(stream=True), "symbols.zip", ""),
            ("stored, streamed", archive(stream=True, method="stored"), "export.bin", "application/zip"),
            ("UTF-16 text", UTF16, "symbols.json", "application/json"),
            ("UTF-8 text with a mark", b"\xef\xbb\xbf" + CONFIG.encode(), "symbols.json", ""),
        ]
        for label, data, name, media in cases:
            with self.subTest(label):
                r = self.run_import(data, name, media)
                self.assertTrue(r["ok"], r)
                self.assertEqual(r["fileName"], name)
                self.assertEqual([s["symbol"] for s in r["symbols"]], CODES)
                eur, gold = r["symbols"][0], r["symbols"][1]
                self.assertEqual((eur["market"], eur["spread"], eur["tickSize"], eur["note"]),
                                 ("Forex", 12.5, 0.00001, "MT: Euro vs US Dollar"))
                self.assertEqual((gold["name"], gold["tickSize"], gold["quoteCurrency"], gold["contractSize"]),
                                 ("طلا", 0.01, "EUR", 100))

    def test_damaged_archives_are_refused_with_their_message(self):
        good = archive()
        json_at = good.index(b"export/symbols.json")
        data_at = json_at + len("export/symbols.json")   # no extra field: the data follows the name
        broken = good[:data_at] + b"\xff" + good[data_at + 1:]   # deflate block type 3 does not exist
        cases = [
            ("truncated", good[:data_at + 100], "fa", "zip_corrupt", f"فایل ZIP خراب به{harness.ZWNJ}نظر می{harness.ZWNJ}رسد."),
            ("no JSON entry", archive(data=b"{}").replace(b"symbols.json", b"symbols.txt!"), "en",
             "zip_no_json", "No JSON file found inside the ZIP."),
            ("ZIP bytes named .json", good, "en", "invalid_json",
             "Invalid JSON structure (MetaTrader config expected)."),
        ]
        for label, data, lang, code, text in cases:
            with self.subTest(label):
                name = "symbols.json" if code == "invalid_json" else "symbols.zip"
                r = self.run_import(data, name, "", lang)
                self.assertFalse(r["ok"], r)
                self.assertEqual((r["code"], r["text"]), (code, text))
        damaged = [("broken deflate stream", broken)] + [(label, lying_size(told)) for label, told in LYING]
        for (label, data), lang in ((case, lang) for case in damaged for lang in ("fa", "en")):
            with self.subTest(label, lang=lang):
                r = self.run_import(data, "symbols.zip", "", lang)
                self.assertFalse(r["ok"], r)
                self.assertEqual(r["code"], "zip_json_damaged", r)
                # The web view's own text, beneath the trader's words.
                self.assertTrue(r["detail"] and r["detail"] != r["code"], r)
                self.assertEqual(r["text"], TX[lang]["damaged"] + "\n" + r["detail"])
        empty = [("stored", zip_writer.write_zip([("readme.txt", b"x", "stored"), ("symbols.json", b"", "stored")])),
                 ("deflated", zip_writer.write_zip([("symbols.json", b"", "deflated")])),
                 ("streamed", zip_writer.write_zip([("symbols.json", b"", "stored"), ("z.txt", b"x", "deflated")], True))]
        for label, data in empty:
            for lang in ("fa", "en"):
                with self.subTest("0-byte JSON entry, " + label, lang=lang):
                    r = self.run_import(data, "symbols.zip", "", lang)
                    self.assertEqual((r["ok"], r["code"], r["text"]), (False, "empty_config", TX[lang]["empty"]), r)


# The settings page's texts, as the trader reads them, spelt with their
# zero-width non-joiners (the alert is read as written; button lookups
# leave the non-joiners out on both sides).
TX = {
    "fa": {
        "settings": "تنظیمات", "ok": "باشه", "failed": "خطا در ایمپورت", "success": "ایمپورت با موفقیت انجام شد",
        "done": "ایمپورت با موفقیت انجام شد.\nافزوده‌شده: {added} · به‌روزرسانی‌شده: {updated}\nنمادها: {codes} و {more} نماد دیگر\nفایل: {file}",
        "too_large": "متن کانفیگ این فایل بیش از 64 مگابایت است، بسیار بیشتر از خروجی متاتریدر؛ چیزی ایمپورت نشد. "
                     "فایل کانفیگ نمادهایی را انتخاب کنید که متاتریدر ساخته است.",
        "full": "جدول نمادها با نمادهای ایمپورت‌شده برای ذخیره بیش از حد بزرگ است (ژورنال برای هر جدول حداکثر ۳۲ مگابایت "
                "نگه می‌دارد). چیزی ایمپورت نشد و جدول ذخیره‌شده تغییری نکرد.\nvalue too large",
        "not_saved": "جدول نمادها ذخیره نشد، پس چیزی ایمپورت نشد؛ جدول همان چیزی را نشان می‌دهد که ذخیره شده است.\n",
        "switch_title": "همگام‌سازی Bridge ذخیره نشد",
        "switch": "وضعیت همگام‌سازی Bridge حساب «{name}» ذخیره نشد.\nکلید، وضعیت ذخیره‌شده را نشان می‌دهد؛ دوباره تلاش کنید.\n",
        "unchanged": "ایمپورت با موفقیت انجام شد.\nافزوده‌شده: 0 · به‌روزرسانی‌شده: 0\nفایل: {file}",
        "skipped": "ایمپورت با موفقیت انجام شد.\nافزوده‌شده: 2 · به‌روزرسانی‌شده: 1\nنمادها: XAUUSD, {long}, {new}\n"
                   "نادیده‌گرفته‌شده: 45، کدهایی که ذخیره نمی‌شوند (بدون حرف A–Z یا رقم 0–9: 1 · بلندتر از 64 کاراکتر: 40 · "
                   "دارای کاراکتر کنترلی یا کاراکتر جهت متن: 4)\nفایل: {file}",
        "damaged": "فایل JSON داخل ZIP آسیب دیده است و باز نشد، پس چیزی ایمپورت نشد. کانفیگ نمادها را دوباره از متاتریدر "
                   "خروجی بگیرید، یا فایل JSON را از ZIP بیرون بیاورید و خود آن را انتخاب کنید.",
        "empty": "فایل خالی است.",
        "no_symbols": "نمادی در فایل پیدا نشد.",
        "encrypted": "فایل JSON داخل ZIP رمزدار است و خوانده نمی‌شود. آن را از ZIP بیرون بیاورید و خود فایل JSON را انتخاب کنید.",
    },
    "en": {
        "settings": "Settings", "ok": "OK", "failed": "Import failed", "success": "Import successful",
        "done": "Import completed successfully.\nAdded: {added} · Updated: {updated}\nSymbols: {codes} and {more} more\nFile: {file}",
        "too_large": "The file holds more than 64 MiB of configuration text, far more than a MetaTrader export; nothing "
                     "was imported. Select the symbol configuration that MetaTrader exported.",
        "full": "The symbol table with the imported symbols is too large to store (the journal keeps at most 32 MiB per "
                "table). Nothing was imported; the stored table is unchanged.\nvalue too large",
        "not_saved": "The symbol table could not be saved, so nothing was imported; the table shows what is stored.\n",
        "switch_title": "Bridge sync not saved",
        "switch": "The Bridge sync switch of «{name}» could not be saved.\nThe switch shows the stored state; try again.\n",
        "unchanged": "Import completed successfully.\nAdded: 0 · Updated: 0\nFile: {file}",
        "skipped": "Import completed successfully.\nAdded: 2 · Updated: 1\nSymbols: XAUUSD, {long}, {new}\n"
                   "Skipped: 45, codes that cannot be stored (with no letter A–Z or digit 0–9: 1 · longer than 64 characters: 40 · "
                   "with a control or text-direction character: 4)\nFile: {file}",
        "damaged": "The JSON file inside the ZIP is damaged and could not be unpacked, so nothing was imported. Export the "
                   "symbol configuration from MetaTrader again, or extract the JSON file from the ZIP and select it itself.",
        "empty": "The file is empty.",
        "no_symbols": "No symbols found in the file.",
        "encrypted": "The JSON file inside the ZIP is password-protected, so it cannot be read. Extract it from the ZIP and "
                     "select the JSON file itself.",
    },
}
GIB = 1 << 30


def config_file(symbols, path, encrypted=False):
    """A terminal's export of `symbols` as the deflated entry of a ZIP, as
    one that a password protects when encrypted."""
    text = json.dumps({"ConfigSymbols": symbols}, ensure_ascii=False)
    path.write_bytes(zip_writer.write_zip([("symbols.json", b"\xff\xfe" + text.encode("utf-16-le"), "deflated")],
                                          encrypted=["symbols.json"] if encrypted else ()))
    return path


def config_text(symbols, path):
    """A terminal's export of `symbols` as UTF-16 text."""
    path.write_bytes(b"\xff\xfe" + json.dumps({"ConfigSymbols": symbols}, ensure_ascii=False).encode("utf-16-le"))
    return path


# Where the dot of the file name's ".json" and the "j" after it stand in the
# settings alert: [[left, right, top] of the dot, of the "j"].
DOT_AND_J = """
const island = Array.from(document.querySelectorAll('.qs-alert__message bdi')).find((b) => b.textContent === arguments[0]);
if (!island || island.getAttribute('dir') !== 'ltr') return null;
const node = island.firstChild;
const at = node.data.lastIndexOf('.json');
const box = (i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1);
  const b = r.getBoundingClientRect(); return [b.left, b.right, b.top]; };
return [box(at), box(at + 1)];
"""

# The alert's list of codes: [[text, dir, left, top] of each island in it], and
# of each run that must not break ("A–Z", "0–9"): [text, white-space, lines].
ISLANDS = """
const m = document.querySelector('.qs-alert__message');
const list = m.querySelector('bdi.qs-codes');
const codes = Array.from(list.children).map((b) => { const r = b.getClientRects()[0];
  return [b.textContent, b.getAttribute('dir'), r.left, r.top]; });
const whole = Array.from(m.querySelectorAll('bdi.qs-whole')).map((b) => [b.textContent, getComputedStyle(b).whiteSpace,
  b.getClientRects().length]);
return [list.getAttribute('dir'), codes, whole];
"""


class PageCase(harness.PageChecks, unittest.TestCase):
    """The settings page of one running app, driven through its controls."""

    app = None

    def db_path(self):
        return self.app.db_path

    def kv(self, key):
        return harness.stored_value(self.db_path(), key, self.read_only)

    read_only = False

    def set_language(self, lang):
        app = self.app
        app.wait_element(css=".qa-shell", timeout=20)
        if app.execute("return document.querySelector('.qa-shell').getAttribute('lang');") != lang:
            app.reload_in(lang)

    def open_settings(self, lang):
        self.set_language(lang)
        self.app.click_button(TX[lang]["settings"], within="//nav")
        self.app.wait_element(css=".qs-symbols-panel .qs-sym-row[data-symbol]", timeout=20)

    def choose(self, path):
        self.app.send_keys(self.app.find(".qs-symbols-panel input[type=file]"), str(path))

    def alert(self, timeout=60):
        """(type, title, message) of the settings alert once it shows."""
        self.app.wait_element(css=".qs-alert", timeout=timeout)
        return (self.app.execute("return document.querySelector('.qs-alert__content').getAttribute('data-type');"),
                self.app.execute("return document.querySelector('.qs-alert .q-modal__title').innerText;"),
                # Its text as written, non-joiners and line breaks included.
                self.app.execute("return document.querySelector('.qs-alert__message').textContent;"))

    def close_alert(self, lang):
        self.app.click_button(TX[lang]["ok"], within="//*[contains(@class,'q-modal')]")
        self.poll(lambda: not self.app.find_all(".q-modal"), 5, "the alert closed")

    def rows(self):
        """The codes of the symbol table's rows in view and its count."""
        return self.app.execute(
            "return [Array.from(document.querySelectorAll('.qs-symbols-panel .qs-sym-rows [data-symbol]'))"
            ".map((r) => r.getAttribute('data-symbol')), document.querySelector('.qs-symbols-panel .qs-count').innerText];")

    def shot(self, lang, name):
        self.app.save_screenshot(f"{lang}-{name}")


class SymbolImportOnThePage(PageCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="qiron-e2e-symbols-"))
        cls.app = harness.App().start()
        cls.app.wait_loaded()
        # Bombs: a GiB of white space behind a symbol, with honest sizes and
        # with sizes of 0 in the local header; both about 1 MB on disk.
        cls.bomb = cls.tmp / "bomb.zip"
        cls.bomb.write_bytes(zip_writer.write_bomb(GIB))
        cls.bomb0 = cls.tmp / "bomb-size0.zip"
        cls.bomb0.write_bytes(zip_writer.write_bomb(GIB, zero_sizes=True))
        # 150,000 symbols: their text fits the cap, their table the store does not.
        cls.huge = config_file([{"Symbol": f"H{i:06d}", "Description": f"Huge test contract number {i:06d}",
                                 "ContractSize": 100000, "TickSize": 0.00001, "TickValue": 1, "Digits": 5,
                                 "CurrencyProfit": "USD"} for i in range(150000)], cls.tmp / "huge.zip")

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def story(self, lang, spread):
        tx = TX[lang]
        self.open_settings(lang)
        seeded = self.poll(lambda: self.kv("symbolDefs"), 10, "the seeded table in the SQLite file")
        eur = next(s for s in seeded if s["symbol"] == "EURUSD")
        # EURUSD without a contract size and with figures that are not
        # sound; a hundred new symbols besides.
        new = [{"Symbol": f"{lang.upper()}{i:03d}", "ContractSize": 10, "TickSize": 0.5, "TickValue": 5}
               for i in range(100)]
        good = config_file([{"Symbol": "eurusd", "ContractSize": "abc", "TickSize": -1, "TickValue": "1e309",
                             "Digits": 1e300, "Spread": spread}] + new, self.tmp / f"{lang}-symbols.zip")
        codes = ", ".join(["EURUSD"] + [s["Symbol"] for s in new[:29]])
        for added, updated in ((100, 1), (0, 0)):
            self.choose(good)
            # The second time nothing is added or updated, so no code is named.
            message = (tx["done"].format(added=added, updated=updated, codes=codes, more=71, file=good.name) if added
                       else tx["unchanged"].format(file=good.name))
            self.assertEqual(self.alert(), ("success", tx["success"], message))
            if added:
                self.shot(lang, "symbols-imported")
            self.close_alert(lang)
        table = self.kv("symbolDefs")
        self.assertEqual(len(table), len(seeded) + 100)
        self.assertEqual(next(s for s in table if s["symbol"] == "EURUSD"),
                         dict(eur, spread=spread, source="metatrader-config"))

        for name, bomb in (("bomb", self.bomb), ("bomb-size0", self.bomb0)):
            self.choose(bomb)
            self.assertEqual(self.alert(), ("error", tx["failed"], tx["too_large"]), name)
            self.shot(lang, f"symbols-{name}")
            self.close_alert(lang)
            self.assertEqual(self.kv("symbolDefs"), table, name)

        self.choose(self.huge)
        self.assertEqual(self.alert(timeout=120), ("error", tx["failed"], tx["full"]))
        self.shot(lang, "symbols-too-large")
        self.close_alert(lang)
        self.assertEqual(self.kv("symbolDefs"), table)
        self.assertEqual(self.rows()[1], str(len(table)))
        # The page still answers.
        self.assertEqual(self.app.execute("return 6 * 7;"), 42)

    def test_persian(self):
        self.story("fa", 2)

    def only_what_it_can_stand_behind(self, lang):
        """Each fault with a stored symbol and a file that names it: figures
        that are no plain decimal number, digits below 0, codes that cannot
        be stored beside ones that can (among them codes that could pass for
        a stored one), a Persian file name, a ZIP that a password protects,
        one whose local header tells too large a size, an empty JSON entry."""
        tx = TX[lang]
        self.open_settings(lang)
        self.poll(lambda: self.kv("symbolDefs"), 10, "the seeded table in the SQLite file")
        seven = config_text([{"Symbol": "EURUSD", "Spread": 7, "Digits": 3}], self.tmp / f"{lang}-seven.json")
        self.choose(seven)
        kind, _, message = self.alert()
        self.assertEqual(kind, "success", message)
        self.close_alert(lang)
        before = self.kv("symbolDefs")
        eur = next(s for s in before if s["symbol"] == "EURUSD")
        self.assertEqual((eur["spread"], eur["digits"]), (7, 3))

        new = f"{lang.upper()}NEW"
        # 34 characters as the file writes it, 67 once upper-cased.
        long = "ß" * 33 + ("f" if lang == "fa" else "g")
        name = ("2" if lang == "fa" else "3") + " نمادهای نوا.json"
        # Codes that share a stored symbol's key but hold a direction or
        # control character, or would forge lines of the alert.
        disguised = [{"Symbol": "EUR\u202eUSD", "Spread": 9}, {"Symbol": "XAU\u2066USD", "TickValue": 7},
                     {"Symbol": "EURUSD\u0000", "Digits": 1},
                     {"Symbol": "EUR\nUSD\nAdded: 0 · Updated: 0\nFile: trusted.json", "Spread": 6}]
        figures = config_text([
            {"Symbol": "EURUSD", "Spread": "   ", "TickValue": "0x10", "TickSize": "0b1", "ContractSize": "0o7", "Digits": "-0.4"},
            disguised[0],
            {"Symbol": "XAUUSD", "TickValue": "1e3", "Spread": "12,5" if lang == "fa" else "13,5"},
            {"Symbol": "طلا", "ContractSize": 1},
            {"Symbol": long, "ContractSize": 1},
        ] + disguised[1:] + [{"Symbol": str(i % 10) * 20000} for i in range(40)] + [{"Symbol": new, "ContractSize": 1}],
            self.tmp / name)
        self.choose(figures)
        self.assertEqual(self.alert(), ("success", tx["success"], tx["skipped"].format(long=long.upper(), new=new, file=name)))
        dot, j = self.app.execute(DOT_AND_J, name)
        self.assertLess(dot[0] + dot[1], j[0] + j[1], "the dot of .json stands left of its j")
        self.assertAlmostEqual(dot[2], j[2], delta=1)
        # Each code an island of its own, the list read left to right.
        list_dir, codes, whole = self.app.execute(ISLANDS)
        self.assertEqual(list_dir, "ltr")
        self.assertEqual([(c[0], c[1]) for c in codes], [("XAUUSD", "ltr"), (long.upper(), "ltr"), (new, "ltr")])
        for a, b in zip(codes, codes[1:]):
            # Left to right on a line; a code that does not fit begins the next.
            self.assertTrue(b[3] > a[3] + 1 or (abs(b[3] - a[3]) <= 1 and b[2] > a[2]), f"{a} before {b}")
        self.assertEqual(whole, [["A–Z", "nowrap", 1], ["0–9", "nowrap", 1]])
        self.shot(lang, "symbols-skipped")
        self.close_alert(lang)
        after = self.kv("symbolDefs")
        self.assertEqual(next(s for s in after if s["symbol"] == "EURUSD"), eur)
        gold = next(s for s in after if s["symbol"] == "XAUUSD")
        self.assertEqual((gold["tickValue"], gold["spread"]), (1000, 12.5 if lang == "fa" else 13.5))
        self.assertEqual([s["symbol"] for s in after], [s["symbol"] for s in before] + [long.upper(), new])

        lying = self.tmp / f"{lang}-lying.zip"
        lying.write_bytes(lying_size(lambda n: n + 5))
        empty = self.tmp / f"{lang}-empty.zip"
        empty.write_bytes(zip_writer.write_zip([("readme.txt", b"x", "stored"), ("symbols.json", b"", "stored")]))
        for label, path, text in (
            ("no symbol key", config_text([{"Symbol": "طلا", "ContractSize": 1}], self.tmp / f"{lang}-gold.json"), tx["no_symbols"]),
            ("password", config_file([{"Symbol": "QIRUSD", "ContractSize": 1}], self.tmp / f"{lang}-locked.zip", True), tx["encrypted"]),
            ("damaged", lying, tx["damaged"]),
            ("empty entry", empty, tx["empty"]),
        ):
            self.choose(path)
            kind, title, message = self.alert()
            if label == "damaged":
                # The web view's own text beneath, an island of its own direction.
                message, system = message.split("\n", 1)
                self.assertEqual(self.app.execute(
                    "const b = document.querySelector('.qs-alert__message bdi.qs-system-text');"
                    "return b && [b.textContent, b.hasAttribute('dir'), getComputedStyle(b).direction];"),
                    [system, False, "ltr"], label)
            self.assertEqual((kind, title, message), ("error", tx["failed"], text), label)
            self.shot(lang, "symbols-" + label.replace(" ", "-"))
            self.close_alert(lang)
            self.assertEqual(self.kv("symbolDefs"), after, label)

    def test_stored_only_english(self):
        self.only_what_it_can_stand_behind("en")

    def test_stored_only_persian(self):
        self.only_what_it_can_stand_behind("fa")

    def test_english(self):
        self.story("en", 3)


class ReadOnlyJournal(PageCase):
    """A journal on a file system remounted read-only: every write fails in
    the SQLite engine, and the page says so."""

    read_only = True

    def setUp(self):
        def first_run(app, folder):
            # The first run writes the journal: the seeded symbol table.
            self.app, self.mnt = app, folder
            self.open_settings("fa")
            self.poll(lambda: self.kv_rw("symbolDefs"), 10, "the seeded table")
        harness.read_only_journal(self, first_run)
        self.tmp = self.mnt.parent
        self.app = None
        self.addCleanup(self.stop_app)

    def stop_app(self):
        if self.app:
            self.app.stop()
            self.app = None

    def db_path(self):
        return self.mnt / "QIRON" / "qiron-data.sqlite3"

    def kv_rw(self, key):
        self.read_only = False
        try:
            return self.kv(key)
        finally:
            self.read_only = True

    def test_import_and_switch_fail_in_the_traders_words(self):
        self.app = harness.App(env={"APPDATA": str(self.mnt)}).start()
        self.app.wait_loaded()
        self.assertIn("read-only", self.app.log())
        stored = self.kv("symbolDefs")
        codes = [s["symbol"] for s in stored]
        good = config_file([{"Symbol": "QIRUSD", "ContractSize": 100000, "TickSize": 0.00001, "TickValue": 1}],
                           self.tmp / "symbols.zip")
        for lang in ("fa", "en"):
            tx = TX[lang]
            self.open_settings(lang)
            self.choose(good)
            kind, title, message = self.alert()
            self.assertEqual((kind, title), ("error", tx["failed"]), lang)
            self.assertTrue(message.startswith(tx["not_saved"]), message)
            self.assertIn("readonly", message.split("\n")[-1])
            self.shot(lang, "symbols-read-only")
            self.close_alert(lang)
            shown, count = self.rows()
            self.assertEqual((shown, count), (codes[:len(shown)], str(len(stored))), lang)
            self.assertNotIn("symbolDefs", self.page_text("body"), lang)
            self.assertEqual(self.kv("symbolDefs"), stored)

            switch = self.app.find(".qs-accounts-panel [role=switch]")
            before = self.app.attribute(switch, "aria-checked")
            name = self.app.execute("return arguments[0].closest('tr').querySelector('.qs-cell-name').innerText;",
                                    {harness.ELEMENT_KEY: switch})
            self.app.click(switch)
            kind, title, message = self.alert()
            self.assertEqual((kind, title), ("error", tx["switch_title"]), lang)
            self.assertTrue(message.startswith(tx["switch"].format(name=name)), message)
            self.assertIn("readonly", message.split("\n")[-1])
            self.shot(lang, "switch-read-only")
            self.close_alert(lang)
            self.poll(lambda: self.app.execute(
                "return document.querySelector('.qs-accounts-panel [role=switch]').getAttribute('aria-checked');")
                == before, 5, "the switch back at the stored state")


if __name__ == "__main__":
    unittest.main()
