// The batch write and KvEntry decoding; see batch.h.
#include "batch.h"

#include "../json/decode_errors.h"
#include "database.h"
#include "kv.h"

namespace qiron_lib::store {
namespace {

namespace dom = simdjson::dom;

// The object form. Members are looked at as a decoder over a sorted map
// would meet them: `key` before `value`, type faults before missing ones.
Result<KvEntry> decode_object(dom::object obj) {
  dom::element key, value;
  bool has_key = false, has_value = false;
  for (auto field : obj) {
    // A repeated `key` or `value` member overwrites the earlier one, so the last occurrence
    // counts. Members with any other name are skipped.
    if (field.key == "key") key = field.value, has_key = true;
    else if (field.key == "value") value = field.value, has_value = true;
  }
  KvEntry entry;
  // Type faults come before absence. For example, {"key": 5} reports the invalid type of `key`,
  // not the missing `value`.
  if (has_key && key.get_string().get(entry.key) != simdjson::SUCCESS) {
    return err(json::invalid_type(key, json::kExpectedString));
  }
  if (has_value && value.get_string().get(entry.value) != simdjson::SUCCESS) {
    return err(json::invalid_type(value, json::kExpectedString));
  }
  // Absence is checked only once every present member is known to be a string. A missing `key` is
  // reported before a missing `value`.
  if (!has_key) return err(json::missing_field("key"));
  if (!has_value) return err(json::missing_field("value"));
  return entry;
}

// The array form: key first, value second, nothing more. The type of an
// element is tested before the length that follows from it.
Result<KvEntry> decode_pair(dom::array arr) {
  // Traces: [] gives invalid length 0; [7] gives invalid type, because the type is tested before
  // the length; ["a"] gives invalid length 1; ["a","b","c"] gives length 3, expecting fewer
  // elements.
  const std::size_t n = arr.size();
  if (n == 0) return err(json::invalid_length(0, json::kExpectedKvEntryPair));
  KvEntry entry;
  // Index 0 exists because the empty array was refused above. The same holds for index 1 after the
  // n == 1 check.
  dom::element first = arr.at(0).value_unsafe();
  if (first.get_string().get(entry.key) != simdjson::SUCCESS) {
    return err(json::invalid_type(first, json::kExpectedString));
  }
  if (n == 1) return err(json::invalid_length(1, json::kExpectedKvEntryPair));
  dom::element second = arr.at(1).value_unsafe();
  if (second.get_string().get(entry.value) != simdjson::SUCCESS) {
    return err(json::invalid_type(second, json::kExpectedString));
  }
  if (n > 2) return err(json::invalid_length(n, json::kExpectedFewerElements));
  return entry;
}

}  // namespace

Result<std::vector<KvEntry>> decode_kv_entries(dom::element entries) {
  dom::array list;
  if (entries.get_array().get(list) != simdjson::SUCCESS) {
    return err(json::invalid_type(entries, json::kExpectedSequence));
  }
  std::vector<KvEntry> out;
  out.reserve(list.size());
  for (dom::element item : list) {
    dom::object obj;
    dom::array arr;
    // Starts as an error so it can be declared before a branch picks the decoder; each branch then
    // assigns it or returns.
    Result<KvEntry> entry = err("");
    if (item.get_object().get(obj) == simdjson::SUCCESS) {
      entry = decode_object(obj);
    } else if (item.get_array().get(arr) == simdjson::SUCCESS) {
      entry = decode_pair(arr);
    } else {
      // Strings, numbers, booleans and null are refused with the kv-entry expectation.
      return err(json::invalid_type(item, json::kExpectedKvEntry));
    }
    // The first bad element ends decoding, and no partial list is returned.
    if (!entry) return std::move(entry).take_error();
    out.push_back(*entry);
  }
  return out;
}

void rollback_if_open(sqlite3* db) {
  // Autocommit is 0 only inside an open transaction. So nothing is rolled back when BEGIN failed
  // or COMMIT finished.
  if (sqlite3_get_autocommit(db) == 0) (void)exec(db, "ROLLBACK");
}

Result<uint32_t> db_set_batch(AppDb& db, const std::vector<KvEntry>& entries) {
  // Checked before taking the lock, so an oversized batch never waits on it.
  if (entries.size() > kMaxBatchEntries) return err("too many batch entries");
  auto guard = lock_db(db);
  if (!guard) return std::move(guard).take_error();
  sqlite3* conn = guard->conn();
  if (auto st = exec(conn, "BEGIN DEFERRED"); !st) return err("sqlite begin: " + st.error());
  // Every row of the batch gets the same updated_at.
  const int64_t now = now_millis();
  uint32_t count = 0;
  // Each failure after BEGIN passes through here, so kv is restored while the guard still holds
  // the lock.
  auto fail = [&](std::string text) -> Result<uint32_t> {
    rollback_if_open(conn);
    return err(std::move(text));
  };
  for (const KvEntry& e : entries) {
    // Checks run per entry inside the transaction. An invalid third entry therefore undoes the
    // first two upserts.
    if (!is_valid_key(e.key)) return fail("invalid key in batch");
    if (e.key == kReservedTradesKey) return fail("use qiron_trades_replace_all for trades");
    if (e.value.size() > kMaxValueBytes) return fail("value too large in batch");
    if (auto st = kv_upsert(conn, e.key, e.value, now); !st) {
      return fail("sqlite batch set: " + st.error());
    }
    ++count;
  }
  if (auto st = exec(conn, "COMMIT"); !st) return fail("sqlite commit: " + st.error());
  // count equals entries.size(), since each loop pass either increments it or returns.
  return count;
}

}  // namespace qiron_lib::store
