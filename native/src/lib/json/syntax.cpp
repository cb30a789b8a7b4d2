// Strict JSON syntax checking for failure paths; see syntax.h.
//
// A recursive descent over the bytes, no allocation but the error text. It
// mirrors the fast parser's verdicts (nesting limit, UTF-8, control
// characters, numbers that overflow a double; lone surrogate escapes are
// accepted, as the store mends them before parsing) so the place it names
// is the place the fast parser stumbled on.
#include "syntax.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "../text/number.h"

namespace qiron_lib::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at p (up to `avail` bytes), or 0.
std::size_t utf8_sequence(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
  std::size_t len;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (avail < len) return 0;
  uint32_t cp = c & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

class Checker {
 public:
  Checker(std::string_view text, std::size_t begin, std::size_t end, Spans* big)
      : t_(text), pos_(begin), end_(end), big_(big) {}

  std::optional<SyntaxError> take() { return std::move(error_); }
  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= end_; }
  char peek() const { return t_[pos_]; }
  void skip_space() {
    while (pos_ < end_ && is_json_space(t_[pos_])) ++pos_;
  }
  bool fail(std::size_t at, std::string what) {
    if (!error_) error_ = SyntaxError{at, std::move(what)};
    return false;
  }

  bool value(std::size_t depth) {
    if (at_end()) return fail(pos_, "EOF while parsing a value");
    if (depth >= kMaxNesting) return fail(pos_, "recursion limit exceeded");
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (peek() == '-' || is_digit(peek())) return number();
        return fail(pos_, "expected value");
    }
  }

 private:
  bool array(std::size_t depth) {
    ++pos_;
    skip_space();
    if (at_end()) return fail(pos_, "EOF while parsing a list");
    if (peek() == ']') return ++pos_, true;
    for (;;) {
      if (!value(depth + 1)) return false;
      skip_space();
      if (at_end()) return fail(pos_, "EOF while parsing a list");
      if (peek() == ']') return ++pos_, true;
      if (peek() != ',') return fail(pos_, "expected `,` or `]`");
      ++pos_;
      skip_space();
      if (!at_end() && peek() == ']') return fail(pos_, "trailing comma");
    }
  }

  bool object(std::size_t depth) {
    ++pos_;
    skip_space();
    if (at_end()) return fail(pos_, "EOF while parsing an object");
    if (peek() == '}') return ++pos_, true;
    for (;;) {
      if (at_end()) return fail(pos_, "EOF while parsing an object");
      if (peek() != '"') return fail(pos_, "key must be a string");
      if (!string()) return false;
      skip_space();
      if (at_end()) return fail(pos_, "EOF while parsing an object");
      if (peek() != ':') return fail(pos_, "expected `:`");
      ++pos_;
      skip_space();
      if (!value(depth + 1)) return false;
      skip_space();
      if (at_end()) return fail(pos_, "EOF while parsing an object");
      if (peek() == '}') return ++pos_, true;
      if (peek() != ',') return fail(pos_, "expected `,` or `}`");
      ++pos_;
      skip_space();
      if (!at_end() && peek() == '}') return fail(pos_, "trailing comma");
    }
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail(pos_, "EOF while parsing a value");
      if (peek() != c) return fail(pos_, "expected ident");
      ++pos_;
    }
    return true;
  }

  // Four hex digits after "\u"; -1 with the error set when they are not.
  int hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail(pos_, "EOF while parsing a string"), -1;
      int h = hex_value(peek());
      if (h < 0) return fail(pos_, "invalid escape"), -1;
      v = v * 16 + h;
      ++pos_;
    }
    return v;
  }

  bool escape() {
    ++pos_;  // the backslash
    if (at_end()) return fail(pos_, "EOF while parsing a string");
    switch (peek()) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        ++pos_;
        return true;
      case 'u': break;
      default: return fail(pos_, "invalid escape");
    }
    ++pos_;
    // Half of a surrogate pair is accepted: the store reads it as U+FFFD
    // (escapes.h), so only the hex digits can be wrong here.
    return hex4() >= 0;
  }

  bool string() {
    ++pos_;
    for (;;) {
      if (at_end()) return fail(pos_, "EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') return ++pos_, true;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return fail(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c < 0x80) {
        ++pos_;
      } else {
        auto n = utf8_sequence(reinterpret_cast<const unsigned char*>(t_.data() + pos_), end_ - pos_);
        if (n == 0) return fail(pos_, "invalid UTF-8");
        pos_ += n;
      }
    }
  }

  bool number() {
    const std::size_t start = pos_;
    bool integer = true;
    if (peek() == '-') ++pos_;
    if (at_end() || !is_digit(peek())) return fail(pos_, "invalid number");
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      integer = false;
      ++pos_;
      if (at_end() || !is_digit(peek())) return fail(pos_, "invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || !is_digit(peek())) return fail(pos_, "invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end()) {
      const char c = peek();
      if (is_digit(c) || c == '.' || c == '+' || c == '-' || (c | 0x20) == 'e') {
        return fail(pos_, "invalid number");
      }
    }
    const std::string_view token = t_.substr(start, pos_ - start);
    if (integer) {
      if (!fits_64_bits(token) && big_) big_->emplace_back(start, pos_);
      return true;
    }
    // A JSON number is always a decimal number, so a value comes back.
    if (const std::optional<double> v = text::read_decimal(token); v && std::isinf(*v)) {
      return fail(start, "number out of range");
    }
    return true;
  }

  // A JSON integer, as a signed 64-bit number when negative and an unsigned
  // one otherwise.
  static bool fits_64_bits(std::string_view digits) {
    const char* const last = digits.data() + digits.size();
    if (digits[0] == '-') {
      int64_t v;
      return std::from_chars(digits.data(), last, v).ec == std::errc();
    }
    uint64_t v;
    return std::from_chars(digits.data(), last, v).ec == std::errc();
  }

  std::string_view t_;
  std::size_t pos_;
  std::size_t end_;
  Spans* big_;
  std::optional<SyntaxError> error_;
};

const char* kind_name(char first) {
  switch (first) {
    case '{': return "map";
    case '"': return "string";
    case 't': case 'f': return "boolean";
    case 'n': return "null";
    default: return "number";
  }
}

}  // namespace

std::optional<SyntaxError> check_value(std::string_view text, std::size_t begin, std::size_t end,
                                       Spans* big_integers) {
  // The checker may look past `end`: a value cut short by what follows it
  // ("tru]") is reported at the character that cut it.
  Checker c(text, begin, text.size(), big_integers);
  if (!c.value(0)) return c.take();
  if (c.pos() != end) return SyntaxError{c.pos() < end ? c.pos() : end, "trailing characters"};
  return std::nullopt;
}

namespace {

// Nothing but white space from `at` on.
std::optional<SyntaxError> check_tail(std::string_view text, std::size_t at) {
  Checker tail(text, at, text.size(), nullptr);
  tail.skip_space();
  if (!tail.at_end()) return SyntaxError{tail.pos(), "trailing characters"};
  return std::nullopt;
}

}  // namespace

std::optional<SyntaxError> check_array_document(std::string_view text) {
  Checker c(text, 0, text.size(), nullptr);
  c.skip_space();
  if (c.at_end()) return SyntaxError{c.pos(), "EOF while parsing a value"};
  if (c.peek() != '[') {
    const std::size_t at = c.pos();
    // A well-formed value of another kind is the wrong type; a broken one
    // is reported as broken.
    if (!c.value(0)) return c.take();
    return SyntaxError{at, std::string("invalid type: ") + kind_name(text[at]) + ", expected a sequence"};
  }
  Checker first(text, c.pos() + 1, text.size(), nullptr);
  first.skip_space();
  if (first.at_end()) return SyntaxError{first.pos(), "EOF while parsing a list"};
  if (first.peek() == ']') return check_tail(text, first.pos() + 1);
  return check_array_rest(text, first.pos());
}

std::optional<SyntaxError> check_array_rest(std::string_view text, std::size_t element) {
  // Each element is checked from nesting level 0.
  Checker outer(text, element, text.size(), nullptr);
  for (;;) {
    if (!outer.value(0)) return outer.take();
    outer.skip_space();
    if (outer.at_end()) return SyntaxError{outer.pos(), "EOF while parsing a list"};
    if (outer.peek() == ']') return check_tail(text, outer.pos() + 1);
    if (outer.peek() != ',') return SyntaxError{outer.pos(), "expected `,` or `]`"};
    Checker next(text, outer.pos() + 1, text.size(), nullptr);
    next.skip_space();
    if (!next.at_end() && next.peek() == ']') return SyntaxError{next.pos(), "trailing comma"};
    outer = std::move(next);
  }
}

std::string describe_at(std::string_view text, const SyntaxError& error) {
  std::size_t line = 1, column = 1;
  const std::size_t stop = error.offset < text.size() ? error.offset : text.size();
  for (std::size_t i = 0; i < stop; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {  // continuation bytes belong to the character before
      ++column;
    }
  }
  return error.what + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::size_t skip_string(std::string_view text, std::size_t i) {
  const char* p = text.data();
  const std::size_t n = text.size();
  for (++i; i < n; ++i) {
    const char c = p[i];
    if (c == '"') return i + 1;
    if (c == '\\') ++i;
  }
  return std::string_view::npos;
}

}  // namespace qiron_lib::json
