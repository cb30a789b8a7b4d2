// Hash sources and inline-script extraction; see page_hashes.h.
//
// The scanner is deliberately small: it understands exactly what decides
// where a script body starts and ends (comments, quoted attribute values,
// the raw-text end tag) and nothing else of HTML. That is enough for a page
// we write ourselves, and a mistake here shows at once: the page's own
// inline scripts would be refused by the served policy.
#include "page_hashes.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <stdexcept>

namespace qiron_tools {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether `html` at `pos` starts with `word`, ignoring ASCII case.
bool starts_with_ci(std::string_view html, std::size_t pos, std::string_view word) {
  if (html.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(html[pos + i]) != word[i]) return false;
  }
  return true;
}

// A "<script" that opens a script element: followed by space, "/" or ">".
bool script_tag_at(std::string_view html, std::size_t pos) {
  if (!starts_with_ci(html, pos, "<script")) return false;
  std::size_t after = pos + 7;
  return after < html.size() && (is_space(html[after]) || html[after] == '/' || html[after] == '>');
}

struct OpenTag {
  std::size_t end = std::string_view::npos;  // one past its ">"
  bool has_src = false;
};

// Reads the attributes of an opening tag that starts at `pos` (at "<").
OpenTag read_open_tag(std::string_view html, std::size_t pos) {
  OpenTag tag;
  std::size_t i = pos + 7;
  while (i < html.size()) {
    char c = html[i];
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (is_space(c) || c == '/') {
      ++i;
      continue;
    }
    // An attribute name, then an optional value.
    std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      ++i;
    }
    std::string name;
    for (std::size_t k = name_start; k < i; ++k) name += lower(html[k]);
    if (name == "src") tag.has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return tag;
        i = close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return tag;
}

// Start of the first "</script" (any case) at or after `pos`.
std::size_t find_close_tag(std::string_view html, std::size_t pos) {
  for (std::size_t i = html.find('<', pos); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (starts_with_ci(html, i, "</script")) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> b64{};
  int b64_len = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), b64_len) + "'";
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> bodies;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    if (!script_tag_at(html, i)) {
      ++i;
      continue;
    }
    OpenTag tag = read_open_tag(html, i);
    if (tag.end == std::string_view::npos) break;
    std::size_t close = find_close_tag(html, tag.end);
    if (close == std::string_view::npos) break;
    if (!tag.has_src) bodies.push_back(html.substr(tag.end, close - tag.end));
    i = close + 1;
  }
  return bodies;
}

}  // namespace qiron_tools
