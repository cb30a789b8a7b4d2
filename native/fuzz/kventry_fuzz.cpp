// Fuzzes the decoding of qiron_db_set_batch's `entries` and the batch write
// on an in-memory store: any input decodes or gives one of the decoding
// texts, and a failed write leaves kv exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <simdjson.h>

#include "lib/store/batch.h"
#include "lib/store/database.h"

namespace store = qiron_lib::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  simdjson::dom::parser parser;
  simdjson::dom::element entries;
  if (parser.parse(reinterpret_cast<const char*>(data), size, true).get(entries) != simdjson::SUCCESS) return 0;
  auto decoded = store::decode_kv_entries(entries);
  if (!decoded) {
    const std::string& e = decoded.error();
    if (e.rfind("invalid type: ", 0) != 0 && e.rfind("missing field `", 0) != 0 && e.rfind("invalid length ", 0) != 0) {
      std::abort();  // a reason outside the templates
    }
    return 0;
  }
  qiron_lib::AppDb db(store::open_memory_db());
  auto first = store::db_set_batch(db, {{"seed", "value"}});
  if (!first || *first != 1) std::abort();
  auto r = store::db_set_batch(db, *decoded);
  if (r && *r != decoded->size()) std::abort();
  if (!r) {
    // Nothing of a failed call survives: only the seed row is there.
    auto guard = qiron_lib::lock_db(db);
    auto st = store::Statement::prepare(guard->conn(), "SELECT COUNT(*), MAX(value) FROM kv");
    if (!st || !st->step().ok() || st->column_int64(0) != 1 || st->column_text(1) != "value") std::abort();
  }
  return 0;
}
