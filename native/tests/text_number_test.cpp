// Reading decimal numbers: every value bit for bit the one the C library's
// strtod gives under the "C" locale, and the same texts refused.
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <random>
#include <string>

#include "lib/text/number.h"

namespace {

using qiron_lib::text::read_decimal;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Prints a hex float plus the raw 64 bits, so values that compare equal as doubles still differ as
// strings. For example, -0.0 and 0.0 differ in their sign bit 8000000000000000, and "refused"
// differs from every number.
std::string bits(std::optional<double> v) {
  if (!v) return "refused";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (%016llx)", *v, static_cast<unsigned long long>(std::bit_cast<uint64_t>(*v)));
  return buf;
}

// The C library's reading of the whole text, when it takes the whole text.
std::optional<double> c_library(const std::string& s) {
  // One "C" locale object is created on first use and reused, so strtod_l reads '.' as the decimal
  // point whatever the process locale is.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* stop = nullptr;
  const double v = strtod_l(s.c_str(), &stop, c_locale);
  // A text is refused when it is empty or when strtod stops before its end. For example, "1,"
  // stops after the "1".
  if (s.empty() || stop != s.c_str() + s.size()) return std::nullopt;
  return v;
}

TEST(ReadDecimal, TrickyNumbersBitForBit) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"-0.0e-5", -0.0},
      {"+0", 0.0},
      {"0.1", 0x1.999999999999ap-4},
      {"-0.1", -0x1.999999999999ap-4},
      {"1.", 1.0},
      {".5", 0.5},
      {"+.5", 0.5},
      {"-.5e1", -5.0},
      {"00012.5000", 12.5},
      {"1e+5", 100000.0},
      {"1E-2", 0.01},
      {"9007199254740993", 0x1p+53},  // halfway: to the even neighbour
      {"9007199254740995", 0x1.0000000000002p+53},
      {"18446744073709551616", 0x1p+64},
      {"123456789012345678901234567890", 0x1.8ee90ff6c373ep+96},
      {"1e308", 0x1.1ccf385ebc8ap+1023},
      {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},
      {"1.7976931348623158e308", 0x1.fffffffffffffp+1023},  // rounds down to the largest
      {"1.7976931348623159e308", kInf},
      {"1e309", kInf},
      {"-1e309", -kInf},
      {"1e99999999999999999999999", kInf},
      {"1" + std::string(400, '0'), kInf},
      {"1" + std::string(400, '0') + "e-50", kInf},
      {"0." + std::string(400, '0') + "1e+50", 0.0},
      {"2.2250738585072014e-308", 0x1p-1022},  // the smallest normal
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
      {"1e-320", 0x0.00000000007e8p-1022},
      {"4.9406564584124654e-324", 0x0.0000000000001p-1022},  // the smallest double
      {"3e-324", 0x0.0000000000001p-1022},
      {"2.4703282292062328e-324", 0x0.0000000000001p-1022},
      {"2.4703282292062327e-324", 0.0},  // below half of it: zero
      {"2e-324", 0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e-99999999999999999999999", 0.0},
      {"123456789012345678901234567890e-400", 0.0},
      {"0e99999999999999999999", 0.0},
      {"0.000e-99999", 0.0},
  };
  // Each case is checked against both the expected bits and strtod, so a wrong table entry shows
  // up as a mismatch with the C library.
  for (const auto& c : cases) {
    const std::optional<double> got = read_decimal(c.text);
    EXPECT_EQ(bits(got), bits(c.value)) << "input: " << c.text;
    EXPECT_EQ(bits(got), bits(c_library(c.text))) << "input: " << c.text;
  }
}

// Only read_decimal is checked here, because strtod accepts some of these texts: leading space as
// in " 1", and "inf", "nan" and "0x10".
TEST(ReadDecimal, RefusesWhatIsNotOneDecimalNumber) {
  const char* refused[] = {"",     ".",     "+",     "-",    "e5",    "1e",    "1e+",   "1e-",   "--1",
                           "+-1",  "1.2.3", "1e5.5", " 1",   "1 ",    "1,5",   "1_000", "0x10",  "0x1p3",
                           "inf",  "-inf",  "nan",   "NaN",  "infinity", "1f", "1d",   "\xd9\xa1", "1\n"};
  for (const char* s : refused) {
    EXPECT_EQ(bits(read_decimal(s)), "refused") << "input: " << s;
  }
}

// Many generated numbers, near the edges of the doubles and in between,
// read as the C library reads them.
TEST(ReadDecimal, GeneratedNumbersReadAsTheCLibraryReadsThem) {
  // The fixed seed makes every run generate the same 20000 texts, so any failing input can be
  // reproduced.
  std::mt19937_64 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const int exponents[] = {0, 1, -1, 15, -15, 22, -22, 300, 307, 308, 309, -300, -307, -308, -320, -323, -324, -325};
  for (int k = 0; k < 20000; ++k) {
    std::string s;
    // The sign is none, minus or plus, each chosen about one time in three.
    switch (pick(3)) {
      case 0: break;
      case 1: s += '-'; break;
      default: s += '+'; break;
    }
    // Up to 24 digits go on each side. With none on either side the text can be empty, a lone
    // sign, "." or "e5", which both readers must refuse alike.
    const int whole = pick(25), fraction = pick(25);
    for (int i = 0; i < whole; ++i) s += static_cast<char>('0' + pick(10));
    // A dot appears whenever there are fraction digits, and otherwise half the time, which yields
    // forms such as "12." and ".".
    if (fraction > 0 || pick(2)) s += '.';
    for (int i = 0; i < fraction; ++i) s += static_cast<char>('0' + pick(10));
    // Two times in three an exponent is added, with the letter e or E chosen evenly.
    if (pick(3)) {
      s += pick(2) ? 'e' : 'E';
      // Subtracting `whole` keeps the value near 10^base. For example, base 308, 5 whole digits
      // and pick(7) = 3 give e303, and a five-digit whole part times 1e303 lies just below 1e308.
      const int e = exponents[pick(static_cast<int>(std::size(exponents)))] + pick(7) - 3 - whole;
      s += std::to_string(e);
    }
    // Every generated text, including those both readers refuse, must give the same bits or the
    // same refusal.
    EXPECT_EQ(bits(read_decimal(s)), bits(c_library(s))) << "input: " << s;
  }
}

}  // namespace
