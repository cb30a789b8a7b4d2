// The trade table commands; see trades.h.
//
// replace_all walks the array text once with a light scanner
// (json/elements.h) that only finds where each element starts and ends, then
// parses one element at a time with one reused parser, so memory stays near
// the size of the text however many trades it holds. The scanner checks the
// array's own frame; the parser checks each element. When either refuses,
// the strict checker of json/syntax.h walks the text once more to say what
// was wrong and where. Failures that are not about the text (a trade without
// an id, the engine) look at the elements not yet parsed first, so a broken
// text is always reported as such, whatever else went wrong.
#include "trades.h"

#include <array>
#include <limits>
#include <vector>

#include "../json/canonical.h"
#include "../json/elements.h"
#include "../json/escapes.h"
#include "../json/syntax.h"
#include "../text/number.h"
#include "../text/unicode.h"
#include "batch.h"
#include "database.h"

namespace qiron_lib::store {
namespace {

namespace dom = simdjson::dom;

// ---- members the table reads ---------------------------------------------

enum Member : uint8_t {
  kId, kAccountId, kAccountIdSnake, kEntryTime, kEntryTimeSnake, kExitTime, kExitTimeSnake,
  kSymbol, kSide, kType, kDirection, kNetPnl, kNetPnlSnake, kProfit, kModelVersion,
  kMemberCount, kNone
};

Member member_of(std::string_view k) {
  switch (k.size()) {
    case 2: return k == "id" ? kId : kNone;
    case 4: return k == "side" ? kSide : k == "type" ? kType : kNone;
    case 6: return k == "symbol" ? kSymbol : k == "netPnl" ? kNetPnl : k == "profit" ? kProfit : kNone;
    case 7: return k == "net_pnl" ? kNetPnlSnake : kNone;
    case 8: return k == "exitTime" ? kExitTime : kNone;
    case 9:
      return k == "accountId" ? kAccountId : k == "entryTime" ? kEntryTime
           : k == "exit_time" ? kExitTimeSnake : k == "direction" ? kDirection : kNone;
    case 10: return k == "account_id" ? kAccountIdSnake : k == "entry_time" ? kEntryTimeSnake : kNone;
    case 12: return k == "modelVersion" ? kModelVersion : kNone;
    default: return kNone;
  }
}

// One pass over the object picks out every member of interest.
struct Members {
  std::array<dom::element, kMemberCount> value;
  uint32_t present = 0;

  explicit Members(dom::object obj) {
    for (auto field : obj) {
      Member m = member_of(field.key);
      if (m == kNone) continue;
      value[m] = field.value;  // a repeated member: the last counts
      present |= 1u << m;
    }
  }
  // Present and not null.
  bool usable(Member m) const { return (present >> m & 1u) && !value[m].is_null(); }
};

std::string_view text_field(const Members& m, std::initializer_list<Member> names, std::string& scratch) {
  for (Member name : names) {
    if (!m.usable(name)) continue;
    std::string_view s;
    if (m.value[name].get_string().get(s) == simdjson::SUCCESS) return s;
    scratch.clear();
    json::append_canonical(scratch, m.value[name]);
    return scratch;
  }
  return {};
}

std::optional<double> net_pnl(const Members& m) {
  for (Member name : {kNetPnl, kNetPnlSnake, kProfit}) {
    if (!m.usable(name)) continue;
    const dom::element v = m.value[name];
    switch (v.type()) {
      case dom::element_type::INT64: return static_cast<double>(int64_t(v));
      case dom::element_type::UINT64: return static_cast<double>(uint64_t(v));
      case dom::element_type::DOUBLE: return double(v);
      case dom::element_type::STRING:
        if (auto d = text::read_decimal(std::string_view(v))) return d;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

int64_t model_version(const Members& m) {
  int64_t v = 3;
  if ((m.present >> kModelVersion & 1u) && m.value[kModelVersion].type() == dom::element_type::INT64) {
    v = int64_t(m.value[kModelVersion]);
  }
  return v;
}

// ---- the array text -------------------------------------------------------

// One element at a time, one parser for all of them.
class ElementParser {
 public:
  // text[begin, end) as one value. Error: what was wrong and where, counted
  // in the whole text.
  Result<dom::element> parse(std::string_view text, std::size_t begin, std::size_t end) {
    dom::element out;
    std::string_view source = text.substr(begin, end - begin);
    auto code = json::parse_mended(parser_, source, mended_, out);
    if (code == simdjson::SUCCESS) return out;
    json::Spans big;
    if (auto e = json::check_value(text, begin, end, &big)) return err(json::describe_at(text, *e));
    if (!big.empty()) {
      // Integers beyond 64 bits are valid JSON numbers; read them as doubles.
      // Mending keeps every offset, so the spans fit the mended copy too.
      if (json::mend_lone_surrogates(source, mended_)) source = mended_;
      rewritten_.clear();
      std::size_t at = 0;
      for (auto [b, e] : big) {
        rewritten_.append(source.data() + at, e - begin - at);
        rewritten_ += ".0";
        at = e - begin;
      }
      rewritten_.append(source.data() + at, source.size() - at);
      code = parser_.parse(rewritten_.data(), rewritten_.size(), true).get(out);
      if (code == simdjson::SUCCESS) return out;
    }
    return err(json::describe_at(text, json::SyntaxError{begin, simdjson::error_message(code)}));
  }

 private:
  dom::parser parser_;
  std::string mended_;
  std::string rewritten_;
};

// The first fault of the text from element `from` on, as "trades json: …";
// the elements before it parsed. The scanner checked only the frame, so an
// element may be two values or a value and more ("{} {}"): the array's own
// checker names that as the array's fault, where it begins.
std::optional<std::string> text_fault(std::string_view text, const json::Spans& spans, std::size_t from) {
  if (from >= spans.size()) return std::nullopt;  // every element parsed, the frame was right
  if (auto e = json::check_array_rest(text, spans[from].first)) return "trades json: " + json::describe_at(text, *e);
  return std::nullopt;
}

// Rows gathered before their inserts run: enough for the loops to stay hot,
// few enough that the batch (a kilobyte or two a trade) stays in cache.
constexpr std::size_t kTradeBatch = 64;

constexpr const char* kUpsertSql =
    "INSERT INTO trades(id, account_id, entry_time, exit_time, symbol, side, net_pnl, "
    "model_version, payload, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(account_id, id) DO UPDATE SET entry_time = excluded.entry_time, "
    "exit_time = excluded.exit_time, symbol = excluded.symbol, side = excluded.side, "
    "net_pnl = excluded.net_pnl, model_version = excluded.model_version, "
    "payload = excluded.payload, updated_at = excluded.updated_at";

constexpr const char* kReadAllSql =
    "SELECT payload FROM trades "
    "ORDER BY (entry_time IS NULL OR entry_time = ''), entry_time, id, account_id";

}  // namespace

std::string trade_text_field(dom::object trade, std::initializer_list<std::string_view> names) {
  // Used outside the hot path: look the names up one by one.
  for (std::string_view name : names) {
    dom::element v;
    bool found = false;
    for (auto field : trade) {
      if (field.key == name) v = field.value, found = true;
    }
    if (!found || v.is_null()) continue;
    std::string_view s;
    if (v.get_string().get(s) == simdjson::SUCCESS) return std::string(s);
    std::string out;
    json::append_canonical(out, v);
    return out;
  }
  return {};
}

std::optional<double> trade_net_pnl(dom::object trade) { return net_pnl(Members(trade)); }

TradeWriter::Text TradeWriter::keep(std::string_view t) {
  const Text kept{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(t.size())};
  texts_.append(t);
  return kept;
}

Status TradeWriter::add(dom::element trade) {
  const Members m{dom::object(trade)};
  Row row;
  // Each text is kept before the next is read: they may share the scratch.
  const std::string_view id = text_field(m, {kId}, scratch_);
  if (id.empty()) return err("trade missing id");
  // A batch's texts stay far below 4 GiB: a list is at most 64 MiB of text.
  row.id = keep(id);
  const std::string_view account = text_field(m, {kAccountId, kAccountIdSnake}, scratch_);
  row.account = keep(account.empty() ? kDefaultAccountId : account);
  row.entry = keep(text_field(m, {kEntryTime, kEntryTimeSnake}, scratch_));
  row.exit = keep(text_field(m, {kExitTime, kExitTimeSnake}, scratch_));
  row.symbol = keep(text_field(m, {kSymbol}, scratch_));
  row.side = keep(text_field(m, {kSide, kType, kDirection}, scratch_));
  row.net = net_pnl(m);
  row.model = model_version(m);
  row.payload = keep(payload_.write(trade));  // cannot fail: values come from a parsed text
  rows_.push_back(row);
  return {};
}

Status TradeWriter::flush(int64_t now_ms, std::size_t* failed) {
  struct Clear {  // the batch is emptied however this ends
    TradeWriter& w;
    ~Clear() {
      w.rows_.clear();
      w.texts_.clear();
    }
  } clear{*this};
  if (rows_.empty()) return {};
  if (!stmt_) {
    auto stmt = Statement::prepare(db_, kUpsertSql);
    if (!stmt) {
      if (failed) *failed = 0;
      return err("trade upsert: " + stmt.error());
    }
    stmt_.emplace(std::move(stmt).value());
  }
  Statement& s = *stmt_;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& r = rows_[i];
    Status st;
    // Every text is bound in place; nothing is copied for the engine.
    if (st = s.bind_text(1, text(r.id)); st) st = s.bind_text(2, text(r.account));
    if (st) st = s.bind_text(3, text(r.entry));
    if (st) st = s.bind_text(4, text(r.exit));
    if (st) st = s.bind_text(5, text(r.symbol));
    if (st) st = s.bind_text(6, text(r.side));
    if (st) st = r.net ? s.bind_double(7, *r.net) : s.bind_null(7);
    if (st) st = s.bind_int64(8, r.model);
    if (st) st = s.bind_text(9, text(r.payload));
    if (st) st = s.bind_int64(10, now_ms);
    if (st) st = s.run();
    (void)sqlite3_reset(s.raw());  // keeps the statement usable after a failure too
    if (!st) {
      if (failed) *failed = i;
      return err("trade upsert: " + st.error());
    }
  }
  return {};
}

Status TradeWriter::write(dom::element trade, int64_t now_ms) {
  if (auto st = add(trade); !st) return st;
  return flush(now_ms);
}

Result<uint32_t> replace_all_trades(sqlite3* db, std::string_view json) {
  json::Spans spans;
  if (!text::trim_white_space(json).empty() && !json::split_array(json, spans)) {
    auto e = json::check_array_document(json);
    if (!e) e = json::SyntaxError{0, "invalid array"};  // the checker is the stricter; not expected
    return err("trades json: " + json::describe_at(json, *e));
  }
  // A fault in the text outranks every later failure.
  auto fail = [&](std::string text, std::size_t unparsed_from) -> Result<uint32_t> {
    rollback_if_open(db);
    if (auto fault = text_fault(json, spans, unparsed_from)) return err(std::move(*fault));
    return err(std::move(text));
  };
  if (spans.size() > kMaxTrades) return fail("too many trades", 0);
  if (auto st = exec(db, "BEGIN DEFERRED"); !st) return fail("trades begin: " + st.error(), 0);
  if (auto st = exec(db, "DELETE FROM trades"); !st) return fail("trades clear: " + st.error(), 0);
  const int64_t now = now_millis();

  ElementParser parser;
  TradeWriter writer(db);
  std::vector<std::size_t> batch;  // the element of each row in the writer's batch
  // Writes the batch; an engine failure is the command's error, checked
  // against the text from the element after the row that failed.
  auto flush = [&]() -> std::optional<Result<uint32_t>> {
    std::size_t failed = 0;
    auto st = writer.flush(now, &failed);
    const std::size_t after = failed < batch.size() ? batch[failed] + 1 : spans.size();
    batch.clear();
    if (!st) return fail(st.error(), after);
    return std::nullopt;
  };
  uint32_t count = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    auto element = parser.parse(json, spans[k].first, spans[k].second);
    if (!element) return fail("trades json: " + element.error(), k);
    if (!element->is_object()) continue;  // not a trade: passed over, not counted
    if (auto st = writer.add(*element); !st) {
      // The rows before this one come first, as if each were written at once.
      if (auto failure = flush()) return std::move(*failure);
      return fail(st.error(), k + 1);
    }
    batch.push_back(k);
    ++count;
    if (writer.pending() == kTradeBatch) {
      if (auto failure = flush()) return std::move(*failure);
    }
  }
  if (auto failure = flush()) return std::move(*failure);
  if (auto st = exec(db, "COMMIT"); !st) return fail("trades commit: " + st.error(), spans.size());
  return count;
}

Result<uint32_t> trades_replace_all(AppDb& db, std::string_view json) {
  if (json.size() > kMaxTradesJsonBytes) return err("trades payload too large");
  auto guard = lock_db(db);
  if (!guard) return std::move(guard).take_error();
  return replace_all_trades(guard->conn(), json);
}

Result<std::string> read_all_trades(sqlite3* db) {
  auto stmt = Statement::prepare(db, kReadAllSql);
  if (!stmt) return err("trades prepare: " + stmt.error());

  // Grow the answer once: the database's own size bounds what it holds.
  std::string out;
  {
    int64_t pages = 0, page_size = 0;
    if (auto q = Statement::prepare(db, "PRAGMA page_count"); q && q->step().ok()) pages = q->column_int64(0);
    if (auto q = Statement::prepare(db, "PRAGMA page_size"); q && q->step().ok()) page_size = q->column_int64(0);
    const int64_t bound = pages * page_size;
    if (bound > 0 && bound < (int64_t{1} << 34)) out.reserve(static_cast<std::size_t>(bound) + 64);
  }
  out.push_back('[');
  ElementParser parser;
  json::CanonicalCheck canonical;  // the rows of one table share their skeletons
  bool started = false, first = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) return err((started ? "trades row: " : "trades query: ") + row.error());
    started = true;
    if (!*row) break;
    if (stmt->column_type(0) != SQLITE_TEXT) return err("trades row: payload is not text");
    const std::string_view payload = stmt->column_text(0);
    // Our own payloads are canonical already and pass straight through;
    // others (older builds, other tools) are parsed and written again.
    if (canonical.is_canonical(payload)) {
      if (!first) out.push_back(',');
      first = false;
      out.append(payload);
      continue;
    }
    auto value = parser.parse(payload, 0, payload.size());
    if (!value) continue;  // not JSON: left out, as no row of ours ever is
    if (!first) out.push_back(',');
    first = false;
    json::append_canonical(out, *value);
  }
  out.push_back(']');
  return out;
}

Result<std::string> trades_get_all(AppDb& db) {
  auto guard = lock_db(db);
  if (!guard) return std::move(guard).take_error();
  return read_all_trades(guard->conn());
}

Result<uint32_t> trades_count(AppDb& db) {
  auto guard = lock_db(db);
  if (!guard) return std::move(guard).take_error();
  auto stmt = Statement::prepare(guard->conn(), "SELECT COUNT(*) FROM trades");
  if (!stmt) return err("trades count: " + stmt.error());
  auto row = stmt->step();
  if (!row) return err("trades count: " + row.error());
  if (!*row) return err("trades count: query returned no rows");
  const int64_t n = stmt->column_int64(0);
  return static_cast<uint32_t>(std::min<int64_t>(n, std::numeric_limits<uint32_t>::max()));
}

}  // namespace qiron_lib::store
