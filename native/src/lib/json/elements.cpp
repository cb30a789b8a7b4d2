// Finding the elements of an array text; see elements.h.
//
// Each block of sixty-four bytes becomes a few bit masks (quotes, reverse
// solidi, brackets, commas), one bit a byte. From the quotes that are not
// escaped a running exclusive or gives the bytes inside strings; what is
// left are the brackets and commas of the structure, visited one set bit at
// a time. A trade of a kilobyte has some fifteen blocks and a few dozen of
// those bits, so the text costs about one instruction a byte rather than
// the several of a byte-by-byte walk.
#include "elements.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qiron_lib::json {
namespace {

constexpr std::size_t kBlock = 64;

// Bit i of each mask stands for byte i of the block.
struct Masks {
  uint64_t quote = 0, solidus = 0, open = 0, close = 0, comma = 0;
};

Masks classify(const char* p) {
  Masks m;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), solidus = _mm_set1_epi8('\\'), comma = _mm_set1_epi8(','),
                fold = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  for (unsigned k = 0; k < kBlock / 16; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // '[' and '{', like ']' and '}', differ only in the 0x20 bit.
    const __m128i folded = _mm_or_si128(x, fold);
    auto bits = [k](__m128i eq) {
      return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(eq))) << (16 * k);
    };
    m.quote |= bits(_mm_cmpeq_epi8(x, quote));
    m.solidus |= bits(_mm_cmpeq_epi8(x, solidus));
    m.comma |= bits(_mm_cmpeq_epi8(x, comma));
    m.open |= bits(_mm_cmpeq_epi8(folded, open));
    m.close |= bits(_mm_cmpeq_epi8(folded, close));
  }
#else
  for (std::size_t i = 0; i < kBlock; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    switch (p[i]) {
      case '"': m.quote |= bit; break;
      case '\\': m.solidus |= bit; break;
      case ',': m.comma |= bit; break;
      case '[': case '{': m.open |= bit; break;
      case ']': case '}': m.close |= bit; break;
      default: break;
    }
  }
#endif
  return m;
}

// The bytes that a reverse solidus escapes. `carry` says whether the first
// byte of the block is escaped, and is set for the next block. A solidus
// that is itself escaped escapes nothing; solidi are rare, so a loop over
// them beats a branch-free formula on the common block that has none.
uint64_t escaped_bytes(uint64_t solidus, bool& carry) {
  uint64_t escaped = carry ? 1 : 0;
  uint64_t live = solidus & ~escaped;
  carry = false;
  while (live) {
    const int i = std::countr_zero(live);
    if (i == 63) {
      carry = true;
      break;
    }
    const uint64_t next = uint64_t{2} << i;
    escaped |= next;
    live &= live - 1;
    live &= ~next;
  }
  return escaped;
}

// Bit i is the exclusive or of bits 0 to i.
uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Appends text[begin, end) without the white space around it; false when
// nothing is left.
bool add_element(std::string_view text, std::size_t begin, std::size_t end, Spans& out) {
  while (begin < end && is_json_space(text[begin])) ++begin;
  while (end > begin && is_json_space(text[end - 1])) --end;
  if (begin == end) return false;
  out.emplace_back(begin, end);
  return true;
}

}  // namespace

bool split_array(std::string_view text, Spans& out) {
  const std::size_t n = text.size();
  std::size_t start = 0;
  while (start < n && is_json_space(text[start])) ++start;
  if (start == n || text[start] != '[') return false;

  const std::size_t first = out.size();
  std::size_t depth = 0;    // the array's own bracket counts
  std::size_t element = 0;  // where the current element begins, white space included
  bool escape_carry = false;
  uint64_t string_carry = 0;  // all ones while a string runs on into the next block
  char tail[kBlock];
  for (std::size_t block = start; block < n; block += kBlock) {
    const char* p = text.data() + block;
    if (n - block < kBlock) {
      std::memset(tail, ' ', kBlock);  // white space: none of the bytes looked for
      std::memcpy(tail, p, n - block);
      p = tail;
    }
    const Masks m = classify(p);
    const uint64_t quotes = m.quote & ~escaped_bytes(m.solidus, escape_carry);
    // Set from an opening quote up to, not including, its closing quote.
    const uint64_t in_string = prefix_xor(quotes) ^ string_carry;
    string_carry = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);
    const uint64_t brackets = (m.open | m.close) & ~in_string;
    uint64_t pending = brackets | (m.comma & ~in_string);
    for (;;) {
      // Commas matter only between the array's elements, not inside them.
      const uint64_t next = depth == 1 ? pending : pending & brackets;
      if (!next) break;
      const int bit = std::countr_zero(next);
      pending &= ~((uint64_t{2} << bit) - 1);  // this bit and those before it
      const std::size_t at = block + static_cast<std::size_t>(bit);
      const char c = text[at];
      if (c == ',') {
        if (!add_element(text, element, at, out)) return false;
        element = at + 1;
      } else if (c == '[' || c == '{') {
        if (depth++ == 0) element = at + 1;
      } else if (--depth == 0) {
        if (c != ']') return false;
        // The last element: "[]" alone has none, "[1,]" has an empty one.
        const bool after_comma = out.size() > first;
        if (!add_element(text, element, at, out) && after_comma) return false;
        // Then nothing but white space.
        for (std::size_t i = at + 1; i < n; ++i) {
          if (!is_json_space(text[i])) return false;
        }
        return true;
      }
    }
  }
  return false;  // a bracket or a string left open
}

}  // namespace qiron_lib::json
