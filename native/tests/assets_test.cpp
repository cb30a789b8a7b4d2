// The app protocol's serving rules on a table built here with real Brotli
// streams, the inline-script hashes of the generator, and the table that
// this build generated from src/ and its own generated page files.
#include "lib/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "page_hashes.h"

namespace fs = std::filesystem;
using qiron_lib::EmbeddedAssets;

namespace {

// Compresses at quality 9 with the default window. A failed compression is recorded as a test
// failure, but the function still returns, so the test goes on with whatever bytes were written.
std::string brotli(const std::string& bytes) {
  // Sized to the library's worst case plus 16 bytes of slack, so the encoder never runs out of
  // room; `n` goes in as the capacity and comes back as the length written.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // Cuts the buffer down to the length the encoder reported, so no trailing zeros get into the
  // stream.
  out.resize(n);
  return out;
}

// Starts like a PNG file so that content sniffing types it image/png, as the byte-before-extension
// test relies on; it is also stored under a `.bin` name there.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8);

// Keeps the compressed streams alive behind the string_views of the table.
struct TestTable {
  // Uncompressed bytes by key. Iterating a std::map goes in byte order of the keys, so the table's
  // files are pushed already sorted.
  std::map<std::string, std::string> plain;
  // Owns the Brotli streams that `assets.files` points into.
  std::vector<std::string> streams;
  EmbeddedAssets assets;

  using Files = std::map<std::string, std::string>;
  explicit TestTable(Files files) : plain(std::move(files)) {
    // Must come before any push_back: a reallocation would move the strings and leave the table's
    // views dangling.
    streams.reserve(plain.size());
    for (const auto& [key, bytes] : plain) {
      streams.push_back(brotli(bytes));
      assets.files.push_back({key, streams.back()});
    }
    // Placeholder hash tokens. The script-src test expects them in this order, before any
    // document's own hashes.
    assets.script_hashes = {"'sha256-GLOBAL1'", "'sha256-GLOBAL2'"};
    // Only the host page has a list of its own, so other HTML documents get the global list alone.
    assets.document_hashes = {{"/index.html", {"'sha256-DOC1'", "'sha256-DOC2'"}}};
  }
  // Copying would leave the copy's table viewing the original's streams, so copies are refused.
  TestTable(const TestTable&) = delete;
  TestTable& operator=(const TestTable&) = delete;
};

// Built once on first use and shared by every test that uses it; the tests only read it.
TestTable& table() {
  static TestTable t(TestTable::Files{
      {"/index.html", "<!doctype html><title>host</title>"},
      {"/about.html", "<!doctype html><title>about</title>"},
      {"/guide/index.html", "<!doctype html><title>guide</title>"},
      {"/js/03-storage.js", "window.storage = {};"},
      {"/js/caf\xC3\xA9 \xEF\xBF\xBD.js", "// spaced name"},
      {"/style.css", ":root{--qiron-style-ok:1}"},
      {"/logo.png", kPng},
      {"/notes.txt.png", "not really an image"},
  });
  return t;
}

// Base policy. serve_asset appends hashes to the script-src directive and leaves the others as
// they are.
const std::string kPolicy = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self'";

// Exact, case-sensitive name match that returns the first hit, or nullopt when the header is
// absent.
std::optional<std::string> header(const qiron_host::AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

struct ServeCase {
  std::string path;
  std::string body_of;       // key whose bytes the response carries
  std::string type_prefix;   // start of the Content-Type value
  bool policy;               // whether the policy header is present
};

// Worked rules: "/about" is served /about.html, while "/guide" is served /guide/index.html. An
// unknown or case-mismatched path falls back to the host page. "%FF" decodes to a byte that is no
// UTF-8 and becomes U+FFFD, so both hex cases reach the same key. A bad escape such as "%zz" also
// falls back. "/notes.txt.png" is typed by its last extension.
TEST(ServeAsset, ResolvesPathsByTheServingRules) {
  const std::vector<ServeCase> cases = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"index.html", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/js/03-storage.js", "/js/03-storage.js", "text/javascript", false},
      {"js/03-storage.js", "/js/03-storage.js", "text/javascript", false},
      {"/js/03-storage.js/", "/js/03-storage.js", "text/javascript", false},
      {"/style.css", "/style.css", "text/css", false},
      {"/logo.png", "/logo.png", "image/png", false},
      {"/about", "/about.html", "text/html", true},
      {"/about/", "/about.html", "text/html", true},
      {"/guide", "/guide/index.html", "text/html", true},
      {"/guide/", "/guide/index.html", "text/html", true},
      {"/no/such/file.js", "/index.html", "text/html", true},
      {"/JS/03-STORAGE.JS", "/index.html", "text/html", true},
      {"/js/03%2Dstorage.js", "/js/03-storage.js", "text/javascript", false},
      {"/js/caf%C3%A9%20%FF.js", "/js/caf\xC3\xA9 \xEF\xBF\xBD.js", "text/javascript", false},
      {"/js/caf%c3%a9%20%ff.js", "/js/caf\xC3\xA9 \xEF\xBF\xBD.js", "text/javascript", false},
      {"/%zz", "/index.html", "text/html", true},
      {"/notes.txt.png", "/notes.txt.png", "image/png", false},
  };
  for (const auto& c : cases) {
    auto r = qiron_lib::serve_asset(table().assets, kPolicy, c.path);
    EXPECT_EQ(r.status, 200) << "path \"" << c.path << "\"";
    EXPECT_EQ(r.body, table().plain.at(c.body_of)) << "path \"" << c.path << "\"";
    auto type = header(r, "Content-Type");
    ASSERT_TRUE(type.has_value()) << "path \"" << c.path << "\"";
    // rfind with position 0 is a starts-with test, so a charset parameter after the type still
    // passes.
    EXPECT_EQ(type->rfind(c.type_prefix, 0), 0u) << "path \"" << c.path << "\" type " << *type;
    // Only HTML responses carry the policy, including every fallback to the host page.
    EXPECT_EQ(header(r, "Content-Security-Policy").has_value(), c.policy) << "path \"" << c.path << "\"";
  }
}

TEST(ServeAsset, ContentTypeByBytesBeforeExtension) {
  TestTable t(TestTable::Files{{"/index.html", "<p>x</p>"}, {"/shot.bin", kPng}, {"/data.bin", "plain"}});
  // The file's bytes are checked before its extension: the `.bin` file that holds PNG bytes is
  // typed image/png, and unrecognised bytes get application/octet-stream.
  EXPECT_EQ(header(qiron_lib::serve_asset(t.assets, kPolicy, "/shot.bin"), "Content-Type"), "image/png");
  EXPECT_EQ(header(qiron_lib::serve_asset(t.assets, kPolicy, "/data.bin"), "Content-Type"),
            "application/octet-stream");
}

TEST(ServeAsset, ScriptSrcGetsGlobalThenDocumentHashes) {
  auto r = qiron_lib::serve_asset(table().assets, kPolicy, "/");
  // The hashes go at the end of script-src, after 'unsafe-inline': the global ones first, then the
  // document's. The other directives are untouched.
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-GLOBAL1' 'sha256-GLOBAL2' "
            "'sha256-DOC1' 'sha256-DOC2'; style-src 'self'");
  // Another document has no list of its own: the global list only.
  auto about = qiron_lib::serve_asset(table().assets, kPolicy, "/about.html");
  EXPECT_EQ(header(about, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-GLOBAL1' 'sha256-GLOBAL2'; "
            "style-src 'self'");
}

TEST(ServeAsset, ContentTypeIsInTheHeaderListOnce) {
  auto r = qiron_lib::serve_asset(table().assets, kPolicy, "/js/03-storage.js");
  // Exactly one Content-Type, even though a type could be found both from the bytes and from the
  // extension.
  EXPECT_EQ(std::count_if(r.headers.begin(), r.headers.end(),
                          [](const auto& h) { return h.first == "Content-Type"; }),
            1);
}

TEST(AssetBytes, DecodesOrNamesTheProblem) {
  auto ok = qiron_lib::asset_bytes(table().assets, "/style.css");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, ":root{--qiron-style-ok:1}");
  auto missing = qiron_lib::asset_bytes(table().assets, "/nope.css");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no embedded file /nope.css");

  // 100,000 repeated bytes plus a tail. Cutting the stream in half leaves the decoder waiting for
  // more input, which is reported as truncation, not corruption.
  std::string whole = brotli(std::string(100000, 'a') + "tail");
  std::string truncated = whole.substr(0, whole.size() / 2);
  EmbeddedAssets broken;
  // The second entry is not a valid Brotli stream at all, so its error carries the decoder's
  // reason after a fixed prefix.
  broken.files = {{"/a.js", truncated}, {"/b.js", "\xff\xff\xff\xff"}};
  auto t = qiron_lib::asset_bytes(broken, "/a.js");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "brotli stream is truncated");
  auto c = qiron_lib::asset_bytes(broken, "/b.js");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().rfind("brotli stream is corrupt: ", 0), 0u) << c.error();
  // A broken entry is answered as a server error, not as an empty file.
  broken.files.push_back({"/index.html", "\xff\xff"});  // keys stay sorted
  // The host page itself fails to decompress, so the request gets a 500 instead of the 404 or
  // fallback that a missing file would get.
  EXPECT_EQ(qiron_lib::serve_asset(broken, kPolicy, "/").status, 500);
}

TEST(AssetBytes, LargeFileRoundTrips) {
  std::string big;
  // At least two bytes per number over 200,000 numbers gives at least 400,000 bytes, which checks
  // that decoding handles output far larger than a single buffer.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  std::string stream = brotli(big);
  EmbeddedAssets a;
  a.files = {{"/big.js", stream}};
  auto r = qiron_lib::asset_bytes(a, "/big.js");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, big);
}

TEST(ServeAsset, TableWithoutHostPageAnswersNotFound) {
  // The table has no /index.html to fall back to.
  TestTable t(TestTable::Files{{"/a.js", "1"}});
  auto r = qiron_lib::serve_asset(t.assets, kPolicy, "/missing");
  // A not-found answer carries no policy header.
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
}

// Expected digests were computed outside this code base, e.g.
//   printf '%s' 'console.log("[QIRON] ok");' | openssl dgst -sha256 -binary | base64
TEST(PageHashes, HashSourceOfKnownTexts) {
  // Each token is 53 characters: 8 for "'sha256-", 44 for the base64 of a 32-byte digest, and 1
  // for the closing quote. The empty text is hashed too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"console.log(\"[QIRON] ok\");", "'sha256-T1V1R7Msy01HtEq9G4FGuv8i2cw3G1ttjZ3ciBSVTJc='"},
      {"\n  document.title = \"x\";\n", "'sha256-4e0LyL2DG3jfrMd5Gz0UAcdqW5Tj4SeOSS/+17qPFFA='"},
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
  };
  for (const auto& [text, expected] : cases) {
    std::string got = qiron_tools::sha256_source(text);
    EXPECT_EQ(got, expected) << "text \"" << text << "\"";
    EXPECT_EQ(got.size(), 53u);
  }
}

// Worked rules: a `src` attribute excludes the script in any letter case, but `data-src` does not.
// A quoted '>' does not end the tag, and a script inside a comment is skipped. A `<scripts>` tag
// is not a script. The end tag matches in any case and may contain spaces. An empty body still
// counts as one entry.
TEST(PageHashes, InlineScriptsAreTheExactBodiesInDocumentOrder) {
  struct Case {
    std::string html;
    std::vector<std::string> bodies;
  };
  const std::vector<Case> cases = {
      {"<script>a()</script>", {"a()"}},
      {"<head><script>\n  document.title = \"x\";\n</script></head>", {"\n  document.title = \"x\";\n"}},
      {"<script src=\"x.js\"></script><script>b</script>", {"b"}},
      {"<SCRIPT>c</SCRIPT><Script Type='text/javascript'>d</sCrIpT >", {"c", "d"}},
      {"<script data-x=\"a>b\">e</script>", {"e"}},
      {"<script defer SRC=y.js></script>", {}},
      {"<script data-src=\"z\">f</script>", {"f"}},
      {"<!-- <script>hidden</script> --><script>g</script>", {"g"}},
      {"<scripts>no</scripts><script>\"</scr\" + \"ipt>\"</script>", {"\"</scr\" + \"ipt>\""}},
      {"<script></script>", {""}},
      {"<p>none</p>", {}},
  };
  for (const auto& c : cases) {
    auto got = qiron_tools::inline_scripts(c.html);
    // The results are compared as strings; the last test measures their offsets inside the input
    // HTML.
    std::vector<std::string> as_strings(got.begin(), got.end());
    EXPECT_EQ(as_strings, c.bodies) << "html: " << c.html;
  }
  auto got = qiron_tools::inline_scripts("<script>\n  document.title = \"x\";\n</script>");
  ASSERT_EQ(got.size(), 1u);
  // The body is hashed exactly as written, with its newlines and indentation, and gives the same
  // digest as the known-text case.
  EXPECT_EQ(qiron_tools::sha256_source(got[0]), "'sha256-4e0LyL2DG3jfrMd5Gz0UAcdqW5Tj4SeOSS/+17qPFFA='");
}

// Three levels up from this source file's own path, then into src/. This needs __FILE__ to hold
// the path the file was compiled from.
fs::path page_root() { return fs::path(__FILE__).parent_path().parent_path().parent_path() / "src"; }

std::string read_file(const fs::path& p) {
  // Binary mode, so the bytes on disk compare exactly with the decompressed ones.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file the build embeds, by key: those of src/ and the page files
// the build generates.
std::map<std::string, fs::path> page_files() {
  std::map<std::string, fs::path> files;
  for (const fs::path& root : {page_root(), fs::path(QIRON_GENERATED_PAGE_ROOT)}) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      // The key is a leading slash plus the path relative to its root, written with forward
      // slashes on every platform.
      const std::string key = "/" + fs::relative(e.path(), root).generic_string();
      // A key found under both roots fails the test, because the table can hold only one entry per
      // key.
      EXPECT_TRUE(files.emplace(key, e.path()).second) << key << " is in both roots";
    }
  }
  return files;
}

TEST(GeneratedTable, HoldsEveryPageFileSorted) {
  EmbeddedAssets assets = qiron_lib::embedded_assets();
  const auto files = page_files();
  std::vector<std::string> expected;
  for (const auto& [key, path] : files) expected.push_back(key);
  std::vector<std::string> keys;
  for (const auto& f : assets.files) keys.emplace_back(f.key);
  // The table must list exactly the files on disk, with no extras, and in the map's byte order.
  EXPECT_EQ(keys, expected);
  for (const auto& [key, path] : files) {
    auto bytes = qiron_lib::asset_bytes(assets, key);
    ASSERT_TRUE(bytes.ok()) << key << ": " << bytes.error();
    EXPECT_TRUE(*bytes == read_file(path)) << key << " differs from " << path;
  }
  for (const char* key : {"/index.html", "/style.css", "/critical.css", "/react.production.min.js",
                          "/react-dom.production.min.js", "/js/11-app.js", "/version.js"}) {
    // std::binary_search is only meaningful because the equality check above already proved the
    // keys sorted.
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key)) << key;
  }
}

TEST(GeneratedTable, ScriptHashesCoverEveryScriptFile) {
  EmbeddedAssets assets = qiron_lib::embedded_assets();
  const auto files = page_files();
  std::vector<std::string> expected;
  for (const auto& f : assets.files) {
    // The length guard keeps substr in range. The files are hashed in table order, because
    // script_hashes is compared as an ordered list.
    if (f.key.size() > 3 && f.key.substr(f.key.size() - 3) == ".js") {
      expected.push_back(qiron_tools::sha256_source(read_file(files.at(std::string(f.key)))));
    }
  }
  std::vector<std::string> got(assets.script_hashes.begin(), assets.script_hashes.end());
  EXPECT_EQ(got, expected);
}

TEST(GeneratedTable, HostPageHasItsFiveInlineScriptHashes) {
  EmbeddedAssets assets = qiron_lib::embedded_assets();
  ASSERT_EQ(assets.document_hashes.size(), 1u);
  EXPECT_EQ(assets.document_hashes[0].key, "/index.html");
  const auto& hashes = assets.document_hashes[0].hashes;
  // The host page must have exactly five inline scripts, hashed in document order.
  ASSERT_EQ(hashes.size(), 5u);
  std::string html = read_file(page_root() / "index.html");
  auto bodies = qiron_tools::inline_scripts(html);
  ASSERT_EQ(bodies.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(hashes[i], qiron_tools::sha256_source(bodies[i])) << "inline script " << i;
    EXPECT_EQ(hashes[i].size(), 53u);
  }
  // All five sit in <head>, before the first script file.
  auto head_end = html.find("</head>");
  // Each body points into `html`, so its offset shows where it sits. If there were no "</head>",
  // head_end would be npos and every check would pass.
  for (auto body : bodies) EXPECT_LT(static_cast<std::size_t>(body.data() - html.data()), head_end);
}

}  // namespace
