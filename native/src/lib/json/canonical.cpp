// Canonical JSON writer; see canonical.h.
#include "canonical.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qiron_lib::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr auto kEscapeTable = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

bool needs_escape(unsigned char c) { return kEscapeTable[c]; }

// Room for the longest form format_number writes ("-2.2250738585072014e-308").
constexpr std::size_t kMaxNumberChars = 32;

// The one place that decides how a double is written; is_canonical compares
// against it. Returns the end of what it wrote into `buf`.
char* format_number(char* buf, double value) {
  if (!std::isfinite(value)) {  // not representable in JSON
    std::memcpy(buf, "null", 4);
    return buf + 4;
  }
  if (value == 0) {  // both zeros: "-0" would read back as the integer 0
    *buf = '0';
    return buf + 1;
  }
  auto res = std::to_chars(buf, buf + kMaxNumberChars, value);
  // The shortest form of a large whole number can be a plain digit string
  // beyond 64 bits, which many readers (simdjson among them) refuse as an
  // integer. Write those in exponent form.
  if (std::abs(value) >= 9.2e18 &&
      std::find_if(buf, res.ptr, [](char c) { return c == '.' || c == 'e'; }) == res.ptr) {
    res = std::to_chars(buf, buf + kMaxNumberChars, value, std::chars_format::scientific);
  }
  return res.ptr;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_number(std::string& out, double value) {
  char buf[kMaxNumberChars];
  out.append(buf, format_number(buf, value));
}

void append_number(std::string& out, int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_number(std::string& out, uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_canonical(std::string& out, simdjson::dom::element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::NULL_VALUE: out += "null"; return;
    case element_type::BOOL: out += bool(value) ? "true" : "false"; return;
    case element_type::INT64: append_number(out, int64_t(value)); return;
    case element_type::UINT64: append_number(out, uint64_t(value)); return;
    case element_type::DOUBLE: append_number(out, double(value)); return;
    case element_type::STRING: append_string(out, std::string_view(value)); return;
    case element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (simdjson::dom::element child : simdjson::dom::array(value)) {
        if (!first) out.push_back(',');
        first = false;
        append_canonical(out, child);
      }
      out.push_back(']');
      return;
    }
    case element_type::OBJECT: {
      simdjson::dom::object obj(value);
      // Most objects arrive sorted already (every payload this store wrote
      // is): write those straight through without gathering their members.
      bool sorted = true;
      std::string_view prev;
      bool first = true;
      for (auto field : obj) {
        if (!first && field.key < prev) {
          sorted = false;
          break;
        }
        prev = field.key;
        first = false;
      }
      out.push_back('{');
      first = true;
      if (sorted) {
        for (auto field : obj) {
          if (!first) out.push_back(',');
          first = false;
          append_string(out, field.key);
          out.push_back(':');
          append_canonical(out, field.value);
        }
        out.push_back('}');
        return;
      }
      // One member list per nesting level, reused from call to call.
      thread_local std::vector<std::vector<std::pair<std::string_view, simdjson::dom::element>>> levels;
      thread_local std::size_t depth = 0;
      if (levels.size() <= depth) levels.resize(depth + 1);
      auto& members = levels[depth];
      members.clear();
      for (auto field : obj) members.emplace_back(field.key, field.value);
      // Duplicate keys keep their document order relative to each other.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      const std::size_t count = members.size();
      ++depth;
      for (std::size_t i = 0; i < count; ++i) {
        auto& list = levels[depth - 1];  // `levels` may grow below; index afresh
        if (i) out.push_back(',');
        append_string(out, list[i].first);
        out.push_back(':');
        append_canonical(out, list[i].second);
      }
      --depth;
      out.push_back('}');
      return;
    }
  }
}

namespace {

// ---- recognising canonical text --------------------------------------------
//
// A stored payload is nearly always our own output, and copying it through
// is several times cheaper than parsing and writing it again. The check
// walks the text once, accepting only the exact bytes append_canonical would
// write: no white space, members in ascending byte order, the escapes
// append_string writes and no others, and each number in the form
// append_number writes for the value the parser would read from it.

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// High bit set in each byte of `x` that is `c` (exact for the lowest such
// byte, which is all the callers use).
constexpr uint64_t bytes_equal(uint64_t x, unsigned char c) {
  const uint64_t y = x ^ (kOnes * c);
  return (y - kOnes) & ~y & kHighs;
}

// The scanners run once per token of every payload read; keep them inline.
#define QIRON_HOT inline __attribute__((always_inline))

// Where the string body starting at `p` ends: at its closing quote, at the
// first byte that needs a look (a reverse solidus or a control character),
// or at `end`. Eight bytes at a time; notes whether any byte is not ASCII.
QIRON_HOT const char* scan_plain(const char* p, const char* end, uint64_t& high_bits) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has it (every x86-64 does).
  const __m128i quote = _mm_set1_epi8('"'), solidus = _mm_set1_epi8('\\'), below = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned x <= 0x1F: the larger of x and 0x1F is 0x1F.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, solidus)),
                                      _mm_cmpeq_epi8(_mm_max_epu8(x, below), below));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    // Bytes past the string may count too: that only costs a needless
    // validation.
    high_bits |= static_cast<uint64_t>(_mm_movemask_epi8(x) != 0) << 7;
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    // Borrows run towards the high end, so only the lowest flagged byte is
    // exact: make that the first in memory.
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    high_bits |= x;
    // Bytes below 0x20 (only among ASCII bytes: those at or above 0x80 have
    // the high bit and are masked out by ~x).
    const uint64_t stop = bytes_equal(x, '"') | bytes_equal(x, '\\') | ((x - kOnes * 0x20) & ~x & kHighs);
    if (stop) return p + __builtin_ctzll(stop) / 8;
    p += 8;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    high_bits |= c;
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is valid JSON but never ours
}

// The escapes append_string writes: \" \\ \b \f \n \r \t, and \u00xx (lower
// case) for the other control characters. `p` is at the reverse solidus;
// returns the byte after the escape, or null.
const char* canonical_escape(const char* p, const char* end) {
  if (end - p < 2) return nullptr;
  switch (p[1]) {
    case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': return p + 2;
    case 'u': {
      if (end - p < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1')) return nullptr;
      const int low = hex_value(p[5]);
      if (low < 0) return nullptr;
      const int c = (p[4] - '0') * 16 + low;
      if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return nullptr;
      return p + 6;
    }
    default: return nullptr;
  }
}

// `p` is at an opening quote. Returns the byte after the closing quote, or
// null; `escaped` tells whether the body held any escape.
QIRON_HOT const char* canonical_string(const char* p, const char* end, uint64_t& high_bits, bool& escaped) {
  ++p;
  escaped = false;
  for (;;) {
    p = scan_plain(p, end, high_bits);
    if (p == end) return nullptr;
    if (*p == '"') return p + 1;
    if (*p != '\\') return nullptr;  // a raw control character
    escaped = true;
    p = canonical_escape(p, end);
    if (!p) return nullptr;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the digits of a whole number fit where the parser keeps it: a
// negative one in 64 signed bits, another in 64 unsigned bits. Beyond that
// the reader takes it as a double and writes it differently.
QIRON_HOT bool integer_fits(std::string_view digits, bool negative) {
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// Whether the decimal [digits, end), with its point at fraction_begin - 1,
// is already the shortest form format_number gives, decided without
// converting it. That holds when it has at most 15 significant digits, no
// trailing zero, and a magnitude from 0.01 to below 10^15. Any two decimals
// of at most 15 significant digits read as different doubles (in the range
// of normal doubles), so no shorter digit string reads back as the same
// value, and no other one of the same length either; and at these
// magnitudes the plain form is strictly shorter than the exponent form with
// the same digits. Everything else goes through conversion and back.
QIRON_HOT bool plainly_shortest(const char* digits, const char* fraction_begin, const char* end) {
  if (end[-1] == '0') return false;  // a trailing zero is never ours
  const std::size_t whole = static_cast<std::size_t>(fraction_begin - 1 - digits);
  std::size_t significant = whole + static_cast<std::size_t>(end - fraction_begin);
  if (whole == 1 && *digits == '0') {
    // 0.xxx or 0.0xxx: the leading zeros are not significant.
    const char* q = fraction_begin;
    if (*q == '0') ++q;
    if (*q == '0') return false;  // below 0.01: the exponent form may be shorter
    significant = static_cast<std::size_t>(end - q);
  }
  return significant <= 15;
}

// `p` is at the first byte of a number. Returns the byte after it, or null.
QIRON_HOT const char* canonical_number(const char* p, const char* end) {
  const char* const start = p;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const digits = p;
  if (p == end || !is_digit(*p)) return nullptr;
  if (*p == '0') {
    ++p;  // JSON allows no digit after a leading zero; what follows is checked by the caller
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  const bool fraction = p < end && *p == '.';
  const bool exponent = p < end && (*p == 'e' || *p == 'E');
  if (!fraction && !exponent) {
    const std::string_view whole(digits, static_cast<std::size_t>(p - digits));
    if (negative && whole == "0") return nullptr;  // written as 0
    return integer_fits(whole, negative) ? p : nullptr;
  }
  // A double: ours is the one form format_number gives for its value.
  const char* fraction_begin = p + 1;
  if (fraction) {
    ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
    if (!(p < end && (*p == 'e' || *p == 'E')) && plainly_shortest(digits, fraction_begin, p)) return p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
  }
  const std::size_t n = static_cast<std::size_t>(p - start);
  if (n >= kMaxNumberChars) return nullptr;  // longer than any form of ours
  double value = 0;
  const auto parsed = std::from_chars(start, p, value);
  if (parsed.ec != std::errc() || parsed.ptr != p || !std::isfinite(value)) return nullptr;
  char buf[kMaxNumberChars];
  const char* const written = format_number(buf, value);
  if (static_cast<std::size_t>(written - buf) != n || std::memcmp(buf, start, n) != 0) return nullptr;
  return p;
}

// a <= b in byte order, `b` after `a` in a text that ends at `end`. Names
// are short and differ early: the first eight bytes of each, read as one
// big-endian number, settle most pairs at once.
QIRON_HOT bool ascending(const char* a, std::size_t a_size, const char* b, std::size_t b_size, const char* end) {
  const std::size_t n = std::min(a_size, b_size);
  std::size_t i = 0;
  if (n > 0 && end - b >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    // Only the first n bytes belong to both names. Without a branch: name
    // lengths vary from member to member and would be guessed wrong.
    const unsigned shift = n < 8 ? static_cast<unsigned>(8 - n) * 8 : 0;
    x >>= shift;
    y >>= shift;
    if (x != y) return x < y;
    if (n <= 8) return a_size <= b_size;
    i = 8;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a_size <= b_size;  // equal names (a repeated member) keep their order
}

const char* literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return nullptr;
  return p + word.size();
}

}  // namespace

bool is_canonical(std::string_view text) {
  struct Level {
    bool object;
    const char* key;  // the previous member's name (raw bytes: it held no escape)
    std::size_t key_size;
  };
  Level stack[kCanonicalCheckDepth];
  std::size_t depth = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  uint64_t high_bits = 0;
  bool escaped = false;

  // One value starts at p; afterwards p is just past it.
  auto member_name = [&]() -> bool {
    if (p == end || *p != '"') return false;
    const char* const name = p + 1;
    p = canonical_string(p, end, high_bits, escaped);
    // An escaped name orders by its decoded bytes; leave that to the writer.
    if (!p || escaped) return false;
    Level& level = stack[depth - 1];
    const std::size_t size = static_cast<std::size_t>(p - 1 - name);
    if (level.key && !ascending(level.key, level.key_size, name, size, end)) return false;
    level.key = name;
    level.key_size = size;
    if (p == end || *p != ':') return false;
    ++p;
    return true;
  };

  for (;;) {
    // A value.
    if (p == end) return false;
    switch (*p) {
      case '{':
      case '[': {
        if (depth == kCanonicalCheckDepth) return false;
        const bool object = *p == '{';
        stack[depth++] = Level{object, nullptr, 0};
        ++p;
        if (p < end && *p == (object ? '}' : ']')) {
          ++p;
          --depth;
          break;
        }
        if (object && !member_name()) return false;
        continue;  // the first element or member value
      }
      case '"': p = canonical_string(p, end, high_bits, escaped); break;
      case 't': p = literal(p, end, "true"); break;
      case 'f': p = literal(p, end, "false"); break;
      case 'n': p = literal(p, end, "null"); break;
      default:
        if (*p != '-' && !is_digit(*p)) return false;
        p = canonical_number(p, end);
    }
    if (!p) return false;
    // After a value: the next one, or the ends of the containers it closes.
    for (;;) {
      if (depth == 0) {
        if (p != end) return false;
        // Bytes beyond ASCII only occur inside strings; the parser takes no
        // text that is not UTF-8.
        return (high_bits & kHighs) == 0 || simdjson::validate_utf8(text.data(), text.size());
      }
      if (p == end) return false;
      Level& level = stack[depth - 1];
      if (*p == ',') {
        ++p;
        if (level.object && !member_name()) return false;
        break;
      }
      if (*p != (level.object ? '}' : ']')) return false;
      ++p;
      --depth;
    }
  }
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

}  // namespace qiron_lib::json
