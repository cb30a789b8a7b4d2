// Case mapping and trimming over ICU's UTF-8 case map; see unicode.h.
#include "unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

#include "utf8.h"

namespace qiron_lib::text {
namespace {

// Lets the unique_ptr below close the case map with ucasemap_close when static objects are
// destroyed at exit.
struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale ("") selects the language-independent mappings.
UCaseMap* root_case_map() {
  // Opened once, on first use, and shared by every call; if opening fails, the null is kept and
  // never retried.
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    return std::unique_ptr<UCaseMap, CaseMapCloser>(U_SUCCESS(status) ? m : nullptr);
  }();
  return map.get();
}

using MapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view in, MapFn fn) {
  // ICU measures in int32_t; our texts are bounded far below that.
  std::string repaired;
  std::string_view src = in;
  if (!is_valid_utf8(in)) src = repaired = decode_utf8_lossy(in);
  if (src.empty()) return {};
  UCaseMap* map = root_case_map();
  if (map == nullptr) return std::string(src);  // ICU without its data: nothing to map with
  // Starts with 8 spare bytes so that mappings which lengthen a text slightly, such as "ß" to
  // "SS", usually fit on the first attempt.
  std::string out(src.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), src.data(),
                         static_cast<int32_t>(src.size()), &status);
    // On overflow, ICU returns the length it needs in n, so the second attempt gets a buffer of
    // exactly that size.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(src);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Reached only if the second attempt overflows too; the text then comes back unmapped rather
  // than cut short.
  return std::string(src);
}

}  // namespace

std::string to_upper_full(std::string_view utf8) { return map_case(utf8, ucasemap_utf8ToUpper); }
std::string to_lower_full(std::string_view utf8) { return map_case(utf8, ucasemap_utf8ToLower); }

char32_t next_code_point(std::string_view utf8, std::size_t& i) {
  // ICU counts in int32_t; our texts are bounded far below that.
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  // Advances `at` past the sequence and sets c below zero when the bytes are ill-formed.
  U8_NEXT(p, at, static_cast<int32_t>(utf8.size()), c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

bool is_white_space(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  std::size_t next = 0;
  int32_t begin = 0;
  while (begin < len && is_white_space(next_code_point(s, next))) begin = static_cast<int32_t>(next);
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Steps `prev` back to the start of the code point before it, never below `begin`.
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  // All white space gives begin == end == len, so the result is empty.
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace qiron_lib::text
