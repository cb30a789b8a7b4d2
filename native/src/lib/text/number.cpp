// Decimal numbers over std::from_chars; see number.h.
#include "number.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace qiron_lib::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number that lies outside the doubles lies above them rather
// than below. Such a number has its first significant digit at least 308
// places before the point or at least 324 after it, so where that digit
// sits (the digits before or after the point, and an exponent read with
// saturation) settles it far from any doubt. `body` is the number without
// its sign, its exponent (if any) at `exponent_at`.
bool beyond_largest(std::string_view body, std::size_t exponent_at) {
  const std::string_view mantissa = body.substr(0, exponent_at);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::string_view whole = mantissa.substr(0, point);
  int64_t lead;  // the power of ten of the first significant digit, before the exponent
  if (const std::size_t p = whole.find_first_not_of('0'); p != std::string_view::npos) {
    lead = static_cast<int64_t>(whole.size() - p) - 1;
  } else {
    const std::string_view fraction = mantissa.substr(std::min(point + 1, mantissa.size()));
    const std::size_t q = fraction.find_first_not_of('0');
    if (q == std::string_view::npos) return false;  // a zero is never out of range
    lead = -static_cast<int64_t>(q) - 1;
  }
  int64_t exponent = 0;
  std::size_t i = exponent_at + 1;
  const bool negative = i < body.size() && body[i] == '-';
  if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
  constexpr int64_t kSaturated = int64_t{1} << 40;  // far beyond any text's length
  for (; i < body.size() && exponent < kSaturated; ++i) exponent = exponent * 10 + (body[i] - '0');
  return lead + (negative ? -exponent : exponent) > 0;
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < n && is_digit(text[i])) ++i;
    return i - start;
  };
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t unsigned_at = i;
  std::size_t mantissa = digits();
  if (i < n && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  std::size_t exponent_at = i;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;

  // from_chars takes no plus sign; the minus goes to it for the sign of a
  // zero or an infinity it gives.
  const char* const first = text.data() + (negative ? unsigned_at - 1 : unsigned_at);
  const char* const last = text.data() + n;
  double value = 0;
  const auto [stop, ec] = std::from_chars(first, last, value);
  if (ec == std::errc() && stop == last) return value;
  if (ec != std::errc::result_out_of_range || stop != last) return std::nullopt;  // not expected: the grammar was checked
  const std::string_view body = text.substr(unsigned_at);
  const double magnitude = beyond_largest(body, exponent_at - unsigned_at) ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace qiron_lib::text
