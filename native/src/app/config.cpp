// The built-in application configuration; see config.h.
//
// Nothing here is read at run time: every value is fixed in this file or
// generated at build time (the version from the project's, the embedded
// file table from the page root).
#include "config.h"

#include <initializer_list>
#include <memory>
#include <vector>

#include "../lib/permissions.h"
#include "qiron_version.h"

namespace qiron_app {
namespace {

// "QIRON — planning · execution · improvement"; U+200C joins the two
// halves of the word for planning without a visible space.
constexpr std::string_view kWindowTitle =
    "\u0642\u06cc\u0631\u0648\u0646 \u2014 "
    "\u0628\u0631\u0646\u0627\u0645\u0647\u200c\u0631\u06cc\u0632\u06cc"
    " \u00b7 \u0627\u062c\u0631\u0627 \u00b7 \u0628\u0647\u0628\u0648\u062f";

// "{directive} {sources}", the sources that are empty left out.
std::string directive(std::string_view name, std::initializer_list<std::string_view> sources) {
  std::string d(name);
  for (std::string_view s : sources) {
    if (!s.empty()) d.append(" ").append(s);
  }
  return d;
}

std::string build_policy(const qiron_host::TransportOrigins& t) {
  const std::vector<std::string> directives = {
      directive("default-src", {"'self'", "customprotocol:", "asset:", "ipc:", t.ipc}),
      directive("script-src", {"'self'", "'unsafe-inline'", "customprotocol:", "asset:"}),
      directive("style-src", {"'self'", "'unsafe-inline'"}),
      directive("img-src", {"'self'", "data:", "blob:", "asset:", t.asset}),
      directive("font-src", {"'self'", "data:"}),
      directive("connect-src", {"'self'", "ipc:", t.ipc, t.ipc_secure}),
      directive("worker-src", {"'self'", "blob:"}),
      directive("object-src", {"'none'"}),
      directive("base-uri", {"'self'"}),
      directive("form-action", {"'self'"}),
      directive("frame-ancestors", {"'none'"}),
  };
  std::string policy;
  for (const auto& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy;
}

qiron_host::WindowConfig main_window() {
  qiron_host::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kWindowTitle);
  w.width = 1280;
  w.height = 800;
  w.min_width = 960;
  w.min_height = 600;
  w.center = true;
  return w;
}

}  // namespace

std::string content_security_policy(const qiron_host::TransportOrigins& transport) {
  return build_policy(transport);
}

const std::vector<std::string_view>& installer_icons() {
  static const std::vector<std::string_view> icons = {
      "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico",
  };
  return icons;
}

qiron_host::Config generate_context(qiron_lib::EmbeddedAssets assets,
                                    const qiron_host::TransportOrigins& transport) {
  qiron_host::Config config;
  config.product_name = "QIRON";
  config.version = std::string(kVersion);
  config.identifier = "app.qiron.journal";
  config.window = main_window();
  config.csp = content_security_policy(transport);
  // std::function must be copyable; the table is shared, never copied.
  auto table = std::make_shared<const qiron_lib::EmbeddedAssets>(std::move(assets));
  config.assets = [table, policy = config.csp](std::string_view path) {
    return qiron_lib::serve_asset(*table, policy, path);
  };
  config.permissions = qiron_lib::is_command_allowed;
  // The page finds window.__QIRON__ before its first script: the one
  // page-global script is the framework's own interface.
  config.init_scripts = {qiron_host::global_api_script()};
  return config;
}

}  // namespace qiron_app
