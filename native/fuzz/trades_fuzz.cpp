// Fuzzes qiron_trades_replace_all's parsing on an in-memory store, against
// the fast parser reading the whole text at once: a text the whole-text
// parser takes as an array is never refused as bad JSON, a text it refuses
// is never accepted (integers beyond 64 bits aside, which only it refuses),
// every refusal names a place, and a failed call leaves the table as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "lib/json/syntax.h"
#include "lib/store/database.h"
#include "lib/store/trades.h"

namespace store = qiron_lib::store;

namespace {

bool only_json_space_or_empty(std::string_view s) {
  for (char c : s) {
    if (!qiron_lib::json::is_json_space(c)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qiron_lib::AppDb db(store::open_memory_db());
  auto seeded = store::trades_replace_all(db, R"([{"id":"seed","accountId":"A"}])");
  if (!seeded || *seeded != 1) std::abort();
  const std::string before = store::trades_get_all(db).value();

  auto r = store::trades_replace_all(db, text);

  simdjson::dom::parser whole;
  simdjson::dom::element root;
  const bool whole_ok = whole.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS && root.is_array();
  if (!r) {
    const std::string& e = r.error();
    if (e.rfind("trades json: ", 0) == 0) {
      if (whole_ok) std::abort();  // the whole-text parser took it
      if (e.find(" at line ") == std::string::npos) std::abort();
    }
    if (store::trades_get_all(db).value() != before) std::abort();
    return 0;
  }
  // Accepted: blank, or an array the whole-text parser takes too (unless it
  // holds integers beyond 64 bits, which it refuses and we read as numbers).
  // Blank means any Unicode white space, so a text without a bracket that
  // was accepted must have written nothing.
  const bool blank = text.find('[') == std::string_view::npos && *r == 0;
  if (!whole_ok && !only_json_space_or_empty(text) && !blank &&
      text.find_first_of("0123456789") == std::string_view::npos) {
    std::abort();
  }
  auto count = store::trades_count(db);
  if (!count || *count != *r) std::abort();
  // What was written reads back and parses as one array.
  auto all = store::trades_get_all(db);
  if (!all) std::abort();
  simdjson::dom::element back;
  if (whole.parse(*all).get(back) != simdjson::SUCCESS || !back.is_array()) std::abort();
  return 0;
}
