// The embedded page files and the app protocol's answer for a path.
//
// The table is generated at build time from the page root (src/) by
// native/tools: every file Brotli-compressed, the script-hash list and the
// per-document hash map of the host page's inline scripts. Keys have one
// leading "/" and forward slashes; `files` is sorted by key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../host/host.h"
#include "result.h"

namespace qiron_lib {

struct EmbeddedFile {
  std::string_view key;     // "/index.html", "/js/03-storage.js", ...
  std::string_view brotli;  // the file's bytes as one Brotli stream
};

struct DocumentHashes {
  std::string_view key;                 // "/index.html"
  std::vector<std::string_view> hashes; // "'sha256-…'" per inline script, document order
};

struct EmbeddedAssets {
  std::vector<EmbeddedFile> files;
  std::vector<std::string_view> script_hashes;  // one per script file of the table
  std::vector<DocumentHashes> document_hashes;
};

// The generated tables of this build.
EmbeddedAssets embedded_assets();

// The decompressed bytes of one key, or an error text when the key is not
// in the table or its stream does not decompress.
Result<std::string> asset_bytes(const EmbeddedAssets& assets, std::string_view key);

// Answers one app-protocol request path by the serving rules: trailing "/"
// dropped, percent-decoding, the default document, the ".html" and
// "/index.html" forms, the host page for anything else; content type by
// signature or extension; the policy header (script-src extended by the
// key's hash sources) on HTML responses only.
qiron_host::AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view policy,
                                      std::string_view request_path);

}  // namespace qiron_lib
