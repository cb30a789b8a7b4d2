// The built-in application configuration: identity, the main window, the
// content security policy, the embedded files behind the app protocol,
// the permission check and the page-global script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../host/host.h"
#include "../lib/assets.h"

namespace qiron_app {

// The configured policy text, directive by directive, without hashes. The
// IPC and file-asset origins are those of the backend's transport; an empty
// one is not named.
std::string content_security_policy(const qiron_host::TransportOrigins& transport);

// The installer's icon files, relative to native/, in installer order.
const std::vector<std::string_view>& installer_icons();

// Builds the whole configuration; called once, on the configuration thread.
qiron_host::Config generate_context(qiron_lib::EmbeddedAssets assets,
                                    const qiron_host::TransportOrigins& transport);

}  // namespace qiron_app
