"""The MetaTrader symbol import in the real window: the web view's own
DecompressionStream and TextDecoder over real archives that zipfile writes.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import base64
import json
import unittest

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
  (e) => done({ ok: false, code: String(e && e.message), text: window.mtSymbolImportErrorText(e) }));
"""


def archive(stream=False, method="deflated", data=UTF16):
    return zip_writer.write_zip([("readme.txt", b"Exported from the terminal.\r\n", method),
                                 ("export/", b"", method), ("export/symbols.json", data, method)], stream)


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
        with self.subTest("broken deflate stream"):
            r = self.run_import(broken, "symbols.zip", "", "en")
            self.assertFalse(r["ok"], r)
            self.assertNotIn(r["code"], ("zip_corrupt", "invalid_json", "no_symbols", "error"), r)
            self.assertEqual(r["text"], "Import failed: " + r["code"])


if __name__ == "__main__":
    unittest.main()
