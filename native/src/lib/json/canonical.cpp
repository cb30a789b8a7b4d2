// Canonical JSON writer; see canonical.h.
#include "canonical.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qiron_lib::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Room for the longest form format_number writes ("-2.2250738585072014e-308").
constexpr std::size_t kMaxNumberChars = 32;

// Powers of ten, each held exactly by a double.
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// Most numbers in records are decimals of a few digits (prices, amounts),
// and for those the shortest round-trip form can be found without the
// general conversion: scale the value to fifteen significant digits, drop
// the trailing zeros, and check that the decimal reads back as the value
// (an integer below 2^53 divided by an exact power of ten is rounded once,
// as a parser rounds the decimal). Any two decimals of at most fifteen
// significant digits read as different doubles, so a decimal that reads
// back is the shortest one; from 0.001 to below 10^15, with a fraction,
// the plain form is no longer than the exponent form, and std::to_chars
// then picks it (see plainly_shortest). Returns the end of what it wrote
// into `buf`, or null for values it does not cover (the caller converts
// those).
char* plain_decimal(char* buf, double value) {
  const double a = std::abs(value);
  if (!(a >= 0.001 && a < 1e15)) return nullptr;
  int e = a >= 0.1 ? -1 : a >= 0.01 ? -2 : -3;  // the decimal exponent of the leading digit
  if (a >= 1) {
    e = 0;
    while (e < 14 && a >= kPow10[e + 1]) ++e;
  }
  int k = 14 - e;  // decimals kept
  const double scaled = a * kPow10[k];
  if (!(scaled < 1e15)) return nullptr;
  uint64_t digits = static_cast<uint64_t>(scaled + 0.5);
  // Drop the trailing zeros, at most k of them, in halving steps.
  constexpr struct { int zeros; uint64_t unit; } kSteps[] = {{8, 100'000'000}, {4, 10'000}, {2, 100}, {1, 10}};
  for (const auto& step : kSteps) {
    if (k >= step.zeros && digits % step.unit == 0) digits /= step.unit, k -= step.zeros;
  }
  if (k == 0 || static_cast<double>(digits) / kPow10[k] != a) return nullptr;

  char text[16];
  const int n = static_cast<int>(std::to_chars(text, text + sizeof text, digits).ptr - text);
  char* p = buf;
  if (value < 0) *p++ = '-';
  if (n > k) {
    std::memcpy(p, text, static_cast<std::size_t>(n - k));
    p += n - k;
    *p++ = '.';
    std::memcpy(p, text + n - k, static_cast<std::size_t>(k));
    return p + k;
  }
  *p++ = '0';
  *p++ = '.';
  std::memset(p, '0', static_cast<std::size_t>(k - n));
  p += k - n;
  std::memcpy(p, text, static_cast<std::size_t>(n));
  return p + n;
}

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
  if (char* end = plain_decimal(buf, value)) return end;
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

// ---- string bodies --------------------------------------------------------
//
// The writer and the check both look for the bytes a string body cannot hold
// as they are: the quote, the reverse solidus and the control characters.

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// High bit set in each byte of `x` that is `c` (exact for the lowest such
// byte, which is all the callers use).
constexpr uint64_t bytes_equal(uint64_t x, unsigned char c) {
  const uint64_t y = x ^ (kOnes * c);
  return (y - kOnes) & ~y & kHighs;
}

// The scanners run once per token of every payload read or written; keep
// them inline (an attribute that other compilers pass over).
#define QIRON_HOT [[gnu::always_inline]] inline

// The bytes of `x` in the other order. Written as one flat OR of bytes,
// the form compilers make one instruction of (a loop they may leave as is).
template <class T, std::size_t... I>
constexpr T byte_reversed(T x, std::index_sequence<I...>) {
  return static_cast<T>((((x >> (I * 8) & T{0xFF}) << ((sizeof(T) - 1 - I) * 8)) | ...));
}
template <class T>
constexpr T byte_reversed(T x) {
  return byte_reversed(x, std::make_index_sequence<sizeof(T)>());
}
static_assert(byte_reversed(uint64_t{0x0102030405060708}) == 0x0807060504030201);
static_assert(byte_reversed(uint32_t{0x01020304}) == 0x04030201);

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
    if (mask) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    // Borrows run towards the high end, so only the lowest flagged byte is
    // exact: make that the first in memory.
    if constexpr (std::endian::native == std::endian::big) x = byte_reversed(x);
    high_bits |= x;
    // Bytes below 0x20 (only among ASCII bytes: those at or above 0x80 have
    // the high bit and are masked out by ~x).
    const uint64_t stop = bytes_equal(x, '"') | bytes_equal(x, '\\') | ((x - kOnes * 0x20) & ~x & kHighs);
    if (stop) return p + std::countr_zero(stop) / 8;
    p += 8;
  }
  // Four to seven bytes left: the first four and the last four, overlapping,
  // as one word. No flag in the first half means no borrow out of it, so
  // the lowest flag in the second half is exact too.
  if (end - p >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, end - 4, 4);
    if constexpr (std::endian::native == std::endian::big) lo = byte_reversed(lo), hi = byte_reversed(hi);
    const uint64_t x = lo | static_cast<uint64_t>(hi) << 32;
    high_bits |= x;
    const uint64_t stop = bytes_equal(x, '"') | bytes_equal(x, '\\') | ((x - kOnes * 0x20) & ~x & kHighs);
    if (!stop) return end;
    const int at = std::countr_zero(stop) / 8;
    return at < 4 ? p + at : end - 4 + (at - 4);
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    high_bits |= c;
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return p;
}

// ---- writing -----------------------------------------------------------------

constexpr std::size_t kMaxEscape = 6;  // "\u001f"

// Writes the escape of a byte that cannot stand in a string body as it is;
// returns its end.
char* write_escape(char* p, unsigned char c) {
  *p++ = '\\';
  switch (c) {
    case '"': *p++ = '"'; return p;
    case '\\': *p++ = '\\'; return p;
    case '\b': *p++ = 'b'; return p;
    case '\f': *p++ = 'f'; return p;
    case '\n': *p++ = 'n'; return p;
    case '\r': *p++ = 'r'; return p;
    case '\t': *p++ = 't'; return p;
    default:
      std::memcpy(p, "u00", 3);
      p[3] = kHex[c >> 4];
      p[4] = kHex[c & 0xF];
      return p + 5;
  }
}

// The writer's output: grows by doubling and is reused from value to value,
// so a token costs a bounds check and a copy.
class Buffer {
 public:
  // Room for `n` more bytes: write them at the pointer, then commit the end.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(cap_ - end_) < n) grow(n);
    return end_;
  }
  void commit(char* end) { end_ = end; }
  void put(char c) {
    *room(1) = c;
    ++end_;
  }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    end_ += s.size();
  }
  void clear() { end_ = data_.get(); }
  void release() {
    data_.reset();
    end_ = cap_ = nullptr;
  }
  std::size_t capacity() const { return static_cast<std::size_t>(cap_ - data_.get()); }
  std::string_view view() const { return {data_.get(), static_cast<std::size_t>(end_ - data_.get())}; }

 private:
  void grow(std::size_t n) {
    const std::size_t size = static_cast<std::size_t>(end_ - data_.get());
    const std::size_t cap = std::max({capacity() * 2, size + n, std::size_t{4096}});
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size) std::memcpy(bigger.get(), data_.get(), size);
    data_ = std::move(bigger);
    end_ = data_.get() + size;
    cap_ = data_.get() + cap;
  }

  std::unique_ptr<char[]> data_;
  char* end_ = nullptr;
  char* cap_ = nullptr;
};

}  // namespace

// Sorting an object's members costs far more than writing them, so the
// writer remembers the last few shapes it met: the member names in document
// order, the order to write them in, and the names already written out as
// `"name":`. An object whose names are those of a remembered shape, in the
// same order, is written from it. Any other is sorted afresh, in place with
// the document position breaking ties (which makes the sort stable without
// a merge buffer), and remembered in place of the shape least recently used.
// A shape in use by an object being written is never replaced.
struct CanonicalWriter::State {
  struct Member {
    std::string_view name;
    simdjson::dom::element value;
  };
  struct Shape {
    std::string names;               // document order, end to end
    std::vector<uint32_t> name_ends;  // where each name ends in `names`
    std::vector<uint32_t> order;      // document positions in writing order
    std::string tokens;               // writing order: `"name":`, then `,"name":` each, end to end
    std::vector<uint32_t> token_ends;
    uint64_t last_used = 0;
    uint32_t in_use = 0;  // objects being written from it, nested ones included
  };
  // Enough for a record, the objects inside it and a few others; bounded so
  // an odd text cannot make the memory stay large.
  static constexpr std::size_t kShapes = 8;
  static constexpr std::size_t kMaxShapeMembers = 1024;
  static constexpr std::size_t kMaxShapeNameBytes = 16 * 1024;

  void value(simdjson::dom::element v);
  void string(std::string_view s);
  void object(simdjson::dom::object obj);
  void object_from(Shape& shape, std::size_t base);
  void object_sorting(std::size_t base, std::size_t n);
  Shape* find_shape(const Member* m, std::size_t n);
  Shape* make_shape(const Member* m, std::size_t n);
  static void sort_order(const Member* m, uint32_t* order, std::size_t n);

  Buffer out;
  // Members of the objects being written, innermost last; likewise the
  // writing orders of objects written without a shape. Index them afresh
  // after each nested write, which may grow them.
  std::vector<Member> members;
  std::vector<uint32_t> orders;
  std::array<Shape, kShapes> shapes;
  uint64_t clock = 0;
};

void CanonicalWriter::State::value(simdjson::dom::element v) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::NULL_VALUE: out.put("null"); return;
    case element_type::BOOL: out.put(bool(v) ? "true" : "false"); return;
    case element_type::INT64: {
      char* p = out.room(24);
      out.commit(std::to_chars(p, p + 24, int64_t(v)).ptr);
      return;
    }
    case element_type::UINT64: {
      char* p = out.room(24);
      out.commit(std::to_chars(p, p + 24, uint64_t(v)).ptr);
      return;
    }
    case element_type::DOUBLE: out.commit(format_number(out.room(kMaxNumberChars), double(v))); return;
    case element_type::STRING: string(std::string_view(v)); return;
    case element_type::ARRAY: {
      out.put('[');
      bool first = true;
      for (simdjson::dom::element child : simdjson::dom::array(v)) {
        if (!first) out.put(',');
        first = false;
        value(child);
      }
      out.put(']');
      return;
    }
    case element_type::OBJECT: object(simdjson::dom::object(v)); return;
  }
}

void CanonicalWriter::State::string(std::string_view s) {
  const char* in = s.data();
  const char* const end = in + s.size();
  uint64_t high_bits = 0;  // not needed here
  bool first = true;
  for (;;) {
    const char* stop = scan_plain(in, end, high_bits);
    const std::size_t run = static_cast<std::size_t>(stop - in);
    char* p = out.room(run + kMaxEscape + 2);
    if (first) *p++ = '"';
    first = false;
    std::memcpy(p, in, run);
    p += run;
    if (stop == end) {
      *p++ = '"';
      out.commit(p);
      return;
    }
    out.commit(write_escape(p, static_cast<unsigned char>(*stop)));
    in = stop + 1;
  }
}

void CanonicalWriter::State::object(simdjson::dom::object obj) {
  const std::size_t base = members.size();
  for (auto field : obj) members.push_back(Member{field.key, field.value});
  const std::size_t n = members.size() - base;
  // One member needs no order; remembering it would only push out shapes
  // that pay.
  Shape* shape = nullptr;
  if (n > 1) {
    shape = find_shape(members.data() + base, n);
    if (!shape) shape = make_shape(members.data() + base, n);
  }
  if (shape) {
    object_from(*shape, base);
  } else {
    object_sorting(base, n);
  }
  members.resize(base);
}

void CanonicalWriter::State::object_from(Shape& shape, std::size_t base) {
  ++shape.in_use;
  shape.last_used = ++clock;
  out.put('{');
  std::size_t token = 0;
  for (std::size_t k = 0; k < shape.order.size(); ++k) {
    out.put(std::string_view(shape.tokens).substr(token, shape.token_ends[k] - token));
    token = shape.token_ends[k];
    value(members[base + shape.order[k]].value);
  }
  out.put('}');
  --shape.in_use;
}

void CanonicalWriter::State::object_sorting(std::size_t base, std::size_t n) {
  const std::size_t order_base = orders.size();
  orders.resize(order_base + n);
  sort_order(members.data() + base, orders.data() + order_base, n);
  out.put('{');
  for (std::size_t k = 0; k < n; ++k) {
    const Member m = members[base + orders[order_base + k]];
    if (k) out.put(',');
    string(m.name);
    out.put(':');
    value(m.value);
  }
  out.put('}');
  orders.resize(order_base);
}

CanonicalWriter::State::Shape* CanonicalWriter::State::find_shape(const Member* m, std::size_t n) {
  for (Shape& shape : shapes) {
    if (shape.name_ends.size() != n) continue;
    std::size_t at = 0, i = 0;
    for (; i < n; ++i) {
      const std::size_t size = shape.name_ends[i] - at;
      if (m[i].name.size() != size || std::memcmp(m[i].name.data(), shape.names.data() + at, size) != 0) break;
      at = shape.name_ends[i];
    }
    if (i == n) return &shape;
  }
  return nullptr;
}

CanonicalWriter::State::Shape* CanonicalWriter::State::make_shape(const Member* m, std::size_t n) {
  if (n > kMaxShapeMembers) return nullptr;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) bytes += m[i].name.size();
  if (bytes > kMaxShapeNameBytes) return nullptr;
  Shape* shape = nullptr;
  for (Shape& s : shapes) {
    if (!s.in_use && (!shape || s.last_used < shape->last_used)) shape = &s;
  }
  if (!shape) return nullptr;  // every one is in use further out
  shape->names.clear();
  shape->name_ends.clear();
  for (std::size_t i = 0; i < n; ++i) {
    shape->names.append(m[i].name);
    shape->name_ends.push_back(static_cast<uint32_t>(shape->names.size()));
  }
  shape->order.resize(n);
  sort_order(m, shape->order.data(), n);
  shape->tokens.clear();
  shape->token_ends.clear();
  for (uint32_t i : shape->order) {
    if (!shape->tokens.empty()) shape->tokens.push_back(',');
    append_string(shape->tokens, m[i].name);
    shape->tokens.push_back(':');
    shape->token_ends.push_back(static_cast<uint32_t>(shape->tokens.size()));
  }
  return shape;
}

void CanonicalWriter::State::sort_order(const Member* m, uint32_t* order, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order, order + n, [m](uint32_t a, uint32_t b) {
    const int c = m[a].name.compare(m[b].name);
    return c < 0 || (c == 0 && a < b);
  });
}

CanonicalWriter::CanonicalWriter() : state_(std::make_unique<State>()) {}
CanonicalWriter::~CanonicalWriter() = default;

std::string_view CanonicalWriter::write(simdjson::dom::element value) {
  state_->out.clear();
  state_->value(value);
  return state_->out.view();
}

void CanonicalWriter::append(std::string& out, simdjson::dom::element value) {
  out.append(write(value));
  // A writer kept for long should not hold on to the largest text it wrote.
  if (state_->out.capacity() > (std::size_t{1} << 20)) state_->out.release();
}

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  uint64_t high_bits = 0;  // not needed here
  for (;;) {
    const char* stop = scan_plain(p, end, high_bits);
    out.append(p, stop);
    if (stop == end) break;
    char escape[kMaxEscape];
    out.append(escape, write_escape(escape, static_cast<unsigned char>(*stop)));
    p = stop + 1;
  }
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
  thread_local CanonicalWriter writer;
  writer.append(out, value);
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
// trailing zero, and a magnitude from 0.001 to below 10^15. Any two
// decimals of at most 15 significant digits read as different doubles (in
// the range of normal doubles), so no shorter digit string reads back as the
// same value, and no other one of the same length either; and at these
// magnitudes the plain form is no longer than the exponent form with the
// same digits ("0.001" and "1e-03" tie, and std::to_chars then takes the
// plain one). Everything else goes through conversion and back.
QIRON_HOT bool plainly_shortest(const char* digits, const char* fraction_begin, const char* end) {
  if (end[-1] == '0') return false;  // a trailing zero is never ours
  const std::size_t whole = static_cast<std::size_t>(fraction_begin - 1 - digits);
  std::size_t significant = whole + static_cast<std::size_t>(end - fraction_begin);
  if (whole == 1 && *digits == '0') {
    // 0.xxx to 0.00xxx: the leading zeros are not significant. (The last
    // digit is not a zero, so this stops before the end.)
    const char* q = fraction_begin;
    if (*q == '0') ++q;
    if (*q == '0') ++q;
    if (*q == '0') return false;  // below 0.001: the exponent form may be shorter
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
      x = byte_reversed(x);
      y = byte_reversed(y);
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

namespace {

// The scalar value at `p` in canonical form: a string, a number or a
// literal. Returns the byte after it, or null.
QIRON_HOT const char* canonical_scalar(const char* p, const char* end, uint64_t& high_bits) {
  if (p == end) return nullptr;
  bool escaped = false;
  switch (*p) {
    case '"': return canonical_string(p, end, high_bits, escaped);
    case 't': return literal(p, end, "true");
    case 'f': return literal(p, end, "false");
    case 'n': return literal(p, end, "null");
    default:
      if (*p != '-' && !is_digit(*p)) return nullptr;
      return canonical_number(p, end);
  }
}

// Bytes beyond ASCII only occur inside strings; the parser takes no text
// that is not UTF-8.
bool valid_text(std::string_view text, uint64_t high_bits) {
  return (high_bits & kHighs) == 0 || simdjson::validate_utf8(text.data(), text.size());
}

// The whole check. With `scalars`, also the places of the scalar values
// (not the member names), in order.
bool check_canonical(std::string_view text, std::vector<std::pair<const char*, const char*>>* scalars) {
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
      default: {
        const char* const start = p;
        p = canonical_scalar(p, end, high_bits);
        if (!p) return false;
        if (scalars) scalars->emplace_back(start, p);
      }
    }
    // After a value: the next one, or the ends of the containers it closes.
    for (;;) {
      if (depth == 0) {
        return p == end && valid_text(text, high_bits);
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

// Whether [p, p + size) holds the `size` bytes at `run`, which may be read
// sixteen bytes beyond (the runs are padded). Runs are a name or two with
// their punctuation: one wide compare settles most.
QIRON_HOT bool same_bytes(const char* p, const char* end, const char* run, std::size_t size) {
  if (static_cast<std::size_t>(end - p) < size) return false;
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    if (size <= 16) {
      const unsigned wanted = (1u << size) - 1;
      return (equal & wanted) == wanted;
    }
    if (equal != 0xFFFF) return false;
    p += 16, run += 16, size -= 16;
  }
#endif
  return std::memcmp(p, run, size) == 0;
}

}  // namespace

bool is_canonical(std::string_view text) { return check_canonical(text, nullptr); }

// A list of records built by one program repeats a few skeletons: the text
// with its scalar values taken out (brackets, member names, punctuation).
// Everything the check looks at besides the scalars (the order of the
// names, the structure, the nesting) lies in the skeleton, so a text made
// of a remembered skeleton with canonical scalars in its gaps is canonical
// without walking its names again. Skeletons come only from texts the whole
// check took.
struct CanonicalCheck::State {
  struct Skeleton {
    std::string runs;               // the bytes between the scalars, end to end, then padding
    std::vector<uint32_t> run_ends;  // where each run ends in `runs`
    uint64_t last_used = 0;
  };
  static constexpr std::size_t kSkeletons = 4;
  static constexpr std::size_t kMaxSkeletonBytes = 64 * 1024;
  static constexpr std::size_t kRunPadding = 16;  // for same_bytes

  bool fits(const Skeleton& skeleton, std::string_view text) const;
  void remember(std::string_view text);

  std::array<Skeleton, kSkeletons> skeletons;
  std::vector<std::pair<const char*, const char*>> scalars;
  uint64_t clock = 0;
};

bool CanonicalCheck::State::fits(const Skeleton& skeleton, std::string_view text) const {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = skeleton.runs.data();
  const uint32_t* const ends = skeleton.run_ends.data();
  const uint32_t* const last = ends + skeleton.run_ends.size() - 1;
  uint64_t high_bits = 0;
  uint32_t at = 0;
  for (const uint32_t* e = ends;; ++e) {
    const std::size_t size = *e - at;
    if (!same_bytes(p, end, run, size)) return false;
    p += size;
    run += size;
    at = *e;
    if (e == last) break;
    // Runs after a scalar begin with a comma or a closing bracket, so the
    // scalar's own end is where it stops.
    p = canonical_scalar(p, end, high_bits);
    if (!p) return false;
  }
  return p == end && valid_text(text, high_bits);
}

void CanonicalCheck::State::remember(std::string_view text) {
  if (text.size() > kMaxSkeletonBytes) return;
  Skeleton* oldest = &skeletons[0];
  for (Skeleton& s : skeletons) {
    if (s.last_used < oldest->last_used) oldest = &s;
  }
  oldest->runs.clear();
  oldest->run_ends.clear();
  const char* from = text.data();
  for (auto [begin, end] : scalars) {
    oldest->runs.append(from, begin);
    oldest->run_ends.push_back(static_cast<uint32_t>(oldest->runs.size()));
    from = end;
  }
  oldest->runs.append(from, text.data() + text.size());
  oldest->run_ends.push_back(static_cast<uint32_t>(oldest->runs.size()));
  oldest->runs.append(kRunPadding, ' ');
  oldest->last_used = ++clock;
}

CanonicalCheck::CanonicalCheck() : state_(std::make_unique<State>()) {}
CanonicalCheck::~CanonicalCheck() = default;

bool CanonicalCheck::is_canonical(std::string_view text) {
  State& st = *state_;
  // The two used last: a text that fits neither costs at most two partial
  // walks before the whole check.
  State::Skeleton* first = nullptr;
  State::Skeleton* second = nullptr;
  for (State::Skeleton& s : st.skeletons) {
    if (s.run_ends.empty()) continue;
    if (!first || s.last_used > first->last_used) {
      second = first;
      first = &s;
    } else if (!second || s.last_used > second->last_used) {
      second = &s;
    }
  }
  for (State::Skeleton* skeleton : {first, second}) {
    if (skeleton && st.fits(*skeleton, text)) {
      skeleton->last_used = ++st.clock;
      return true;
    }
  }
  st.scalars.clear();
  if (!check_canonical(text, &st.scalars)) return false;
  st.remember(text);
  return true;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

}  // namespace qiron_lib::json
