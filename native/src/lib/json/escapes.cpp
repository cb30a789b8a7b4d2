// Lone surrogate escapes; see escapes.h.
#include "escapes.h"

namespace qiron_lib::json {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" that starts at `at`, or -1.
int unit_at(std::string_view t, std::size_t at) {
  if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int h = hex_digit(t[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool is_high(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool mend_lone_surrogates(std::string_view text, std::string& out) {
  bool changed = false;
  // A backslash only ever opens an escape (outside strings the text is
  // broken anyway), so stepping over whole escapes keeps "\\ud83d", an
  // escaped backslash before plain letters, as it is.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const int unit = unit_at(text, i);
    if (unit < 0) {
      ++i;  // a two-byte escape, or a broken one the parser will name
      continue;
    }
    if (is_high(unit) && is_low(unit_at(text, i + 6))) {
      i += 11;  // a whole pair
      continue;
    }
    if (is_high(unit) || is_low(unit)) {
      if (!changed) out.assign(text.data(), text.size());
      changed = true;
      out.replace(i + 2, 4, "fffd");
    }
    i += 5;
  }
  return changed;
}

simdjson::error_code parse_mended(simdjson::dom::parser& parser, std::string_view text,
                                  std::string& scratch, simdjson::dom::element& out) {
  auto code = parser.parse(text.data(), text.size(), true).get(out);
  if (code == simdjson::SUCCESS || !mend_lone_surrogates(text, scratch)) return code;
  return parser.parse(scratch.data(), scratch.size(), true).get(out);
}

}  // namespace qiron_lib::json
