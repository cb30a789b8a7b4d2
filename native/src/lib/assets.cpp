// The app protocol's answers from the embedded file table; see assets.h.
//
// Nothing is cached: the page asks for each file about once per load, and
// decompressing on demand keeps the table the only copy in memory.
#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "text/utf8.h"

namespace qiron_lib {
namespace {

// Serves both the ".html" check and the extension table; a tail longer than `s` never matches.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Binary search, so `files` must stay sorted by key; only an exact match counts, and "/a" never
// returns "/a.html".
const EmbeddedFile* find_file(const EmbeddedAssets& assets, std::string_view key) {
  auto it = std::lower_bound(assets.files.begin(), assets.files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  return it != assets.files.end() && it->key == key ? &*it : nullptr;
}

Result<std::string> decompress(std::string_view stream) {
  struct Free {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  // The unique_ptr releases the decoder on every return, including the error returns inside the
  // loop.
  std::unique_ptr<BrotliDecoderState, Free> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return err("brotli decoder could not be created");
  std::string out;
  // Text files shrink about four times; start near the final size.
  out.reserve(stream.size() * 4 + 64);
  auto next_in = reinterpret_cast<const uint8_t*>(stream.data());
  std::size_t avail_in = stream.size();
  uint8_t chunk[16384];
  // The whole stream is input from the start, so each pass only drains up to 16 KiB of output.
  // NEEDS_MORE_OUTPUT just loops, and NEEDS_MORE_INPUT can only mean the stream ends early.
  for (;;) {
    uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    // Appended before the result is checked, because a pass can produce output and also finish or
    // fail.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Success with input left over means bytes after the end of the stream; they are rejected,
      // not ignored.
      if (avail_in != 0) return err("brotli stream has trailing bytes");
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return err("brotli stream is truncated");
    return err(std::string("brotli stream is corrupt: ") +
               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

// Either letter case is accepted; -1 makes percent_decode keep the "%" as plain text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the "%". In "a%4" the "%" is copied as it is, while "%41" becomes
    // "A" and `i` skips both digits. A decoded byte may be any value, "/" included.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The first key of the table that the request path resolves to, or null.
const EmbeddedFile* resolve(const EmbeddedAssets& assets, std::string_view request_path) {
  std::string_view raw = request_path;
  // Only one trailing "/" is dropped, and before decoding, so an encoded "%2F" at the end is kept.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = text::decode_utf8_lossy(percent_decode(raw));
  // "/" and "" both arrive here empty, so the key becomes "/index.html".
  if (path.empty()) path = "index.html";
  std::size_t first = path.find_first_not_of('/');
  // Built by appending: GCC's optimiser reports a false overlap for "/" + string at -O3.
  std::string key = "/";
  // Leading slashes collapse to one: "//js/a.js" gives key "/js/a.js".
  if (first != std::string::npos) key.append(path, first);
  // Tried in order, first hit wins. For "/docs" that is "/docs", "/docs.html", "/docs/index.html",
  // and then the host page for any path that matched nothing.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (const EmbeddedFile* f = find_file(assets, candidate)) return f;
  }
  return nullptr;
}

// The leading bytes decide first, so an image under a wrong extension still gets its real type.
// Unknown or missing extensions end as the generic binary type.
std::string_view content_type(std::string_view key, std::string_view bytes) {
  auto starts = [&](std::string_view sig) { return bytes.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // The size guard keeps substr(8, 4) from throwing on a short body.
  if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("wOF2")) return "font/woff2";
  if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  static const std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".png", "image/png"},                 {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},              {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kByExtension) {
    if (ends_with(key, ext)) return type;
  }
  return "application/octet-stream";
}

// The policy with the key's hash sources appended to its script-src.
std::string policy_for(const EmbeddedAssets& assets, std::string_view policy, std::string_view key) {
  std::string sources;
  // The hash of every script file goes into every document's policy, followed by the hashes of
  // this key's own inline scripts, each preceded by a space.
  for (auto h : assets.script_hashes) (sources += ' ') += h;
  for (const auto& doc : assets.document_hashes) {
    if (doc.key != key) continue;
    for (auto h : doc.hashes) (sources += ' ') += h;
  }
  std::string out;
  std::size_t pos = 0;
  // Splits on ";" and copies each directive unchanged, adding the sources only after one whose
  // first word is exactly script-src. For example, "default-src 'self'; script-src 'self'" becomes
  // "default-src 'self'; script-src 'self' 'sha256-…'". A policy without script-src gets no
  // hashes. The "<=" lets an empty policy or a trailing ";" yield one final empty directive.
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(pos, end - pos);
    out += directive;
    std::size_t name_start = directive.find_first_not_of(' ');
    if (name_start != std::string_view::npos) {
      // With no space after the name, find returns npos and substr takes the rest of the
      // directive.
      std::string_view name = directive.substr(name_start, directive.find(' ', name_start) - name_start);
      if (name == "script-src") out += sources;
    }
    if (end == policy.size()) break;
    out += ';';
    pos = end + 1;
  }
  return out;
}

}  // namespace

// Exact key lookup only; none of resolve's fallbacks apply.
Result<std::string> asset_bytes(const EmbeddedAssets& assets, std::string_view key) {
  const EmbeddedFile* f = find_file(assets, key);
  if (!f) return err("no embedded file " + std::string(key));
  return decompress(f->brotli);
}

qiron_host::AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view policy,
                                      std::string_view request_path) {
  qiron_host::AssetResponse response;
  const EmbeddedFile* f = resolve(assets, request_path);
  if (!f) {
    // Only a table without a host page gets here.
    response.status = 404;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = "not found";
    return response;
  }
  auto bytes = decompress(f->brotli);
  if (!bytes) {
    // A stream in the table that does not decompress answers 500, with the decoder's error text as
    // the body.
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = bytes.error();
    return response;
  }
  response.body = std::move(bytes).value();
  // The type is judged on the decompressed body and the resolved key, not the request path, so
  // "/docs" answered by "/docs/index.html" is HTML.
  response.headers.emplace_back("Content-Type", std::string(content_type(f->key, response.body)));
  // Only HTML answers carry the policy header; scripts, styles and images go without it.
  if (ends_with(f->key, ".html")) {
    response.headers.emplace_back("Content-Security-Policy", policy_for(assets, policy, f->key));
  }
  return response;
}

}  // namespace qiron_lib
