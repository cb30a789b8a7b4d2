// The built-in configuration: identity, the main window, the assets behind
// the app protocol with the policy of the host page, permissions and the
// page-global script. What the policy lets the page do is proved in the real
// window (tests/e2e/test_foundation.py).
#include "app/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Splits at every occurrence of sep and keeps empty pieces, so "1.2.3" gives three parts, "1..3"
// gives "1", "" and "3", and an empty string gives one empty part; the last piece runs from the
// final separator to the end.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = s.find(sep, pos);
    out.push_back(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    if (next == std::string::npos) return out;
    pos = next + sep.size();
  }
}

// A transport like WebKitGTK's, which carries the IPC and the files without
// any http origin.
const qiron_host::TransportOrigins kNoOrigins{};

// The policy is compared as exact text, so directive order, source order and spacing all count. In
// the expected texts, the first origin is added to default-src and connect-src, the second only to
// connect-src, and the third only to img-src.
TEST(ContentSecurityPolicy, NamesTheTransportOriginsOnlyWhereTheBackendUsesThem) {
  const qiron_host::TransportOrigins http{"http://ipc.localhost", "https://ipc.localhost",
                                          "http://asset.localhost"};
  const struct {
    const char* name;
    qiron_host::TransportOrigins origins;
    std::string policy;
  } cases[] = {
      {"no http origins", kNoOrigins,
       "default-src 'self' customprotocol: asset: ipc:; "
       "script-src 'self' 'unsafe-inline' customprotocol: asset:; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data: blob: asset:; font-src 'self' data:; connect-src 'self' ipc:; "
       "worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; "
       "frame-ancestors 'none'"},
      {"http origins", http,
       "default-src 'self' customprotocol: asset: ipc: http://ipc.localhost; "
       "script-src 'self' 'unsafe-inline' customprotocol: asset:; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data: blob: asset: http://asset.localhost; font-src 'self' data:; "
       "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost; "
       "worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; "
       "frame-ancestors 'none'"},
  };
  // The standalone builder and the csp field of the generated context must agree for each
  // transport.
  for (const auto& c : cases) {
    EXPECT_EQ(qiron_app::content_security_policy(c.origins), c.policy) << c.name;
    EXPECT_EQ(qiron_app::generate_context(qiron_lib::embedded_assets(), c.origins).csp, c.policy) << c.name;
  }
}

TEST(GenerateContext, IdentityAndMainWindow) {
  // The window label "main" set here is the same label the permission check accepts further down.
  auto config = qiron_app::generate_context(qiron_lib::embedded_assets(), kNoOrigins);
  EXPECT_EQ(config.product_name, "QIRON");
  EXPECT_EQ(config.identifier, "app.qiron.journal");
  const auto& w = config.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 960);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_TRUE(w.center);
  // Everything else keeps the framework's defaults.
  qiron_host::WindowConfig d;
  // std::tie builds tuples of references, so one comparison covers every flag, and a mismatch
  // prints both whole tuples.
  EXPECT_EQ(std::tie(w.resizable, w.maximizable, w.minimizable, w.closable, w.decorations, w.visible, w.focus),
            std::tie(d.resizable, d.maximizable, d.minimizable, d.closable, d.decorations, d.visible, d.focus));
  EXPECT_EQ(std::tie(w.fullscreen, w.maximized, w.always_on_top),
            std::tie(d.fullscreen, d.maximized, d.always_on_top));
  EXPECT_EQ(config.csp, qiron_app::content_security_policy(kNoOrigins));
}

// The version the page is served: the text between the quotes of
// version.js, which the build generates.
std::string page_version(const qiron_host::Config& config) {
  const std::string body = config.assets("/version.js").body;
  const std::string head = "window.QIRON_VERSION = \"";
  const auto at = body.find(head);
  // Returning a message instead of throwing makes the EXPECT_EQ in the caller fail, with the
  // served body shown.
  if (at == std::string::npos) return "no version in: " + body;
  const auto begin = at + head.size();
  // Without a closing quote, find gives npos, and npos - begin makes substr take the rest of the
  // body.
  return body.substr(begin, body.find('"', begin) - begin);
}

TEST(GenerateContext, VersionIsTheOnePageServedAndSemantic) {
  auto config = qiron_app::generate_context(qiron_lib::embedded_assets(), kNoOrigins);
  EXPECT_EQ(config.version, page_version(config));
  // major.minor.patch, as the package information parses it.
  const auto parts = split(config.version, ".");
  ASSERT_EQ(parts.size(), 3u) << config.version;
  for (const auto& p : parts) {
    EXPECT_TRUE(!p.empty() && p.find_first_not_of("0123456789") == std::string::npos) << config.version;
  }
}

TEST(GenerateContext, TitleIsThePersianTitleWithItsZeroWidthNonJoiner) {
  auto config = qiron_app::generate_context(qiron_lib::embedded_assets(), kNoOrigins);
  // UTF-8 of "قیرون — برنامه‌ریزی · اجرا · بهبود", written out byte by byte.
  const std::string expected =
      "\xd9\x82\xdb\x8c\xd8\xb1\xd9\x88\xd9\x86 \xe2\x80\x94 "
      "\xd8\xa8\xd8\xb1\xd9\x86\xd8\xa7\xd9\x85\xd9\x87\xe2\x80\x8c\xd8\xb1\xdb\x8c\xd8\xb2\xdb\x8c"
      " \xc2\xb7 \xd8\xa7\xd8\xac\xd8\xb1\xd8\xa7 \xc2\xb7 \xd8\xa8\xd9\x87\xd8\xa8\xd9\x88\xd8\xaf";
  EXPECT_EQ(config.window.title, expected);
  EXPECT_NE(config.window.title.find("\xe2\x80\x8c"), std::string::npos);
}

TEST(GenerateContext, ServesTheEmbeddedHostPageWithItsPolicy) {
  auto config = qiron_app::generate_context(qiron_lib::embedded_assets(), kNoOrigins);
  // assets is a callable, so it is asserted non-empty before it is invoked.
  ASSERT_TRUE(config.assets);
  auto r = config.assets("/");
  EXPECT_EQ(r.status, 200);
  std::optional<std::string> type, policy;
  for (const auto& [k, v] : r.headers) {
    if (k == "Content-Type") type = v;
    if (k == "Content-Security-Policy") policy = v;
  }
  ASSERT_TRUE(type && policy);
  // rfind with position 0 only matches at the start, making this a prefix test that still allows
  // parameters such as a charset after the type.
  EXPECT_EQ(type->rfind("text/html", 0), 0u);
  EXPECT_NE(r.body.find("<div id=\"root\"></div>"), std::string::npos);
  // script-src carries one hash per script file plus the five inline ones.
  auto assets = qiron_lib::embedded_assets();
  std::size_t hashes = 0;
  // Each search restarts one byte past the previous match, so every occurrence of the prefix is
  // counted once.
  for (std::size_t p = policy->find("'sha256-"); p != std::string::npos; p = policy->find("'sha256-", p + 1)) ++hashes;
  EXPECT_EQ(hashes, assets.script_hashes.size() + 5);

  auto js = config.assets("/js/11-app.js");
  for (const auto& [k, v] : js.headers) {
    // The policy header belongs to the host page only; script responses must not carry it.
    EXPECT_NE(k, "Content-Security-Policy");
    if (k == "Content-Type") {
      EXPECT_EQ(v.rfind("text/javascript", 0), 0u) << v;
    }
  }
}

TEST(GenerateContext, PermissionsAndPageGlobalScript) {
  auto config = qiron_app::generate_context(qiron_lib::embedded_assets(), kNoOrigins);
  ASSERT_TRUE(config.permissions);
  // A command is allowed only when the window label is "main" and the third argument is true;
  // changing either one denies it.
  EXPECT_TRUE(config.permissions("qiron_db_get", "main", true));
  EXPECT_FALSE(config.permissions("qiron_db_get", "other", true));
  EXPECT_FALSE(config.permissions("qiron_db_get", "main", false));
  ASSERT_EQ(config.init_scripts.size(), 1u);
  EXPECT_EQ(config.init_scripts[0], qiron_host::global_api_script());
}

TEST(InstallerIcons, FiveFilesOfTheStatedKinds) {
  // Icon paths resolve against the directory two levels above this source file, so the test relies
  // on the path the compiler records in __FILE__ being reachable from where the test runs.
  const fs::path native = fs::path(__FILE__).parent_path().parent_path();
  const auto& icons = qiron_app::installer_icons();
  const std::vector<std::string_view> expected = {"icons/32x32.png", "icons/128x128.png",
                                                   "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico"};
  EXPECT_EQ(icons, expected);
  // PNG width and height sit big-endian at bytes 16..23 of the IHDR chunk.
  const std::vector<std::pair<std::string_view, unsigned>> sizes = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}, {"icons/icon.png", 512}};
  for (const auto& [name, px] : sizes) {
    std::ifstream in(native / name, std::ios::binary);
    std::string head(24, '\0');
    // Reading 24 bytes covers the 8-byte signature, the 4-byte chunk length, the 4-byte chunk
    // type, and the two 4-byte dimensions, which is why width sits at 16 and height at 20.
    ASSERT_TRUE(in.read(head.data(), 24)) << name;
    EXPECT_EQ(head.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    auto be32 = [&](std::size_t at) {
      unsigned v = 0;
      // Each byte is shifted in most significant first, so the bytes 00 00 00 80 give 128.
      for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(head[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), px) << name;
    EXPECT_EQ(be32(20), px) << name;
  }
  std::ifstream ico(native / "icons/icon.ico", std::ios::binary);
  std::string head(6, '\0');
  ASSERT_TRUE(ico.read(head.data(), 6));
  // An ICO header begins with a reserved 16-bit zero and a 16-bit type of 1, both little-endian.
  // Byte 4 is the low byte of the image count, which must be at least one.
  EXPECT_EQ(head.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_GE(static_cast<unsigned char>(head[4]), 1);
}

}  // namespace
