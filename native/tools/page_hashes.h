// Policy hash sources of the page files, computed at build time.
//
// A hash source is "'sha256-" + standard Base64 (with padding) of the
// SHA-256 digest + "'", the form a Content-Security-Policy script-src takes.
// The inline scripts of an HTML document are the bodies of its script
// elements without a src attribute: the exact bytes between the end of the
// opening tag and the start of the closing tag, in document order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qiron_tools {

// "'sha256-<base64>'" of `bytes`.
std::string sha256_source(std::string_view bytes);

// The bodies of the document's inline script elements, in document order.
// HTML comments are skipped; tag names and the src attribute name are
// matched without regard to ASCII case.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace qiron_tools
