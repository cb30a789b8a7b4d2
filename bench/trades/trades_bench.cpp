// Benchmark of the whole-list trade commands' bodies (replace and read)
// beside a floor: SQLite alone with the same schema and pragmas, inserting
// rows whose columns and payloads were extracted before the clock started,
// and selecting the payloads. Prints medians and the ratios to the floor.
//
//   bench_trades [sizes...]    default 10000 50000 200000
//   bench_trades --peak N      peak memory of one replace of N trades
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <simdjson.h>

#include "lib/json/canonical.h"
#include "lib/store/database.h"
#include "lib/store/trades.h"

namespace {

namespace store = qiron_lib::store;
using Clock = std::chrono::steady_clock;

// About 35 members in the page's own order (not sorted), numbers as text
// and as numbers, a nested customValues, Persian journal text.
std::string make_trades(std::size_t n) {
  // The fixed seed makes the text the same on every run, and each trade draws three values in
  // turn, so the first n trades are the same for every larger n.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> price(1.0, 1.2), pnl(-250, 400);
  const char* setups[] = {"\xd8\xa8\xd8\xb1\xda\xa9\xd8\xa7\xd9\x88\xd8\xaa", "\xd9\xbe\xd9\x88\xd9\x84\xd8\xa8\xda\xa9", "Range"};
  const char* symbols[] = {"EURUSD", "XAUUSD", "GBPJPY", "US30"};
  std::string out = "[";
  // This reserves about 1200 bytes per trade up front; for 10000 trades that is 12,000,000 bytes.
  out.reserve(n * 1200);
  char buf[64];
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    const double entry = price(rng), exit = price(rng), net = pnl(rng);
    // Numbers are written with five decimals through the shared buffer, so 1.1 becomes "1.10000".
    // Some members, such as exitPrice, tp and profit, are written as quoted strings and others as
    // bare numbers.
    auto num = [&](double v) { std::snprintf(buf, sizeof buf, "%.5f", v); return std::string(buf); };
    // The day runs from 1 to 28 and gets a leading zero below 10, and the hour runs from 10 to 21.
    // For i = 9 that gives month 1, day 10 and hour 19, so the entry time is "2024-01-10T19:15".
    const std::string day = std::to_string(1 + i % 28), hour = std::to_string(10 + i % 12);
    // Ids step by 7919 from a fixed start, so every id is distinct. Accounts cycle through three
    // values. The notes hold an escaped quote, so payloads carry a string escape.
    out += "{\"id\":\"tr-" + std::to_string(1700000000000 + i * 7919) + "\",\"accountId\":\"acc-" + std::to_string(i % 3) +
           "\",\"modelVersion\":3,\"timeZone\":\"Asia/Tehran\",\"symbol\":\"" + symbols[i % 4] +
           "\",\"type\":\"" + (i % 2 ? "Buy" : "Sell") + "\",\"entryTime\":\"2024-0" + std::to_string(1 + i % 9) + "-" +
           (day.size() < 2 ? "0" + day : day) + "T" + hour + ":15\",\"exitTime\":\"2024-0" + std::to_string(1 + i % 9) +
           "-" + (day.size() < 2 ? "0" + day : day) + "T" + hour + ":45\",\"entryPrice\":" + num(entry) +
           ",\"exitPrice\":\"" + num(exit) + "\",\"volume\":\"0.5\",\"sl\":" + num(entry - 0.002) +
           ",\"tp\":\"" + num(entry + 0.004) + "\",\"slFinal\":null,\"commission\":-3.5,\"swap\":\"0\",\"profit\":\"" +
           num(net + 3.5) + "\",\"netPnl\":" + num(net) + ",\"grossPnl\":" + num(net + 3.5) + ",\"grossR\":" +
           num(net / 100) + ",\"netR\":" + num(net / 103.5) + ",\"riskAmount\":\"103.5\",\"status\":\"closed\","
           "\"setup\":\"" + setups[i % 3] + "\",\"session\":\"London\",\"grade\":\"A\",\"strategy\":\"s-" +
           std::to_string(i % 5) + "\",\"mindset\":\"\xd8\xa2\xd8\xb1\xd8\xa7\xd9\x85\",\"mistakes\":[\"late-entry\",\"" +
           "\xd8\xaa\xd8\xb1\xd8\xb3\"],\"ruleAdherence\":\"yes\",\"marketCondition\":\"trend\",\"notes\":\"" +
           "\xd9\x88\xd8\xb1\xd9\x88\xd8\xaf \xd8\xa8\xd8\xb9\xd8\xaf \xd8\xa7\xd8\xb2 \xd8\xb4\xda\xa9\xd8\xb3\xd8\xaa "
           "\xd8\xb3\xd8\xb7\xd8\xad \\\"key\\\" level " + std::to_string(i) + "\",\"customValues\":{\"emotion\":\"calm\","
           "\"score\":" + std::to_string(i % 10) + ",\"tags\":[\"a\",\"b\"],\"review\":{\"done\":true,\"by\":\"me\"}},"
           "\"source\":\"mt-ea\",\"ticket\":\"" + std::to_string(5000000 + i) + "\",\"position\":" +
           std::to_string(5000000 + i) + ",\"mae\":0.0012,\"mfe\":\"0.0031\",\"slInitialKnown\":true,"
           "\"createdAt\":1718000000000,\"updatedAt\":\"2024-06-10T12:00:00.000Z\"}";
  }
  // With n of 0 the text is "[]".
  return out + "]";
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The vector is sorted as a copy. For an even count this takes the upper middle value, so with 6
// samples it returns the 4th smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Columns and payload of one row, extracted before any clock starts.
struct FloorRow {
  // The text columns hold what the store's field helpers return. net stays empty when
  // trade_net_pnl finds no value, and the insert then binds NULL.
  std::string id, account, entry, exit, symbol, side, payload;
  std::optional<double> net;
  int64_t model = 3;
};


// The list is parsed once. Each column is pulled with the store's own helpers and the same
// alternative member names, so the floor's rows carry the same column values as ours. The payload
// is the canonical text of the element.
std::vector<FloorRow> extract(const std::string& text) {
  simdjson::dom::parser p;
  std::vector<FloorRow> rows;
  for (simdjson::dom::element e : p.parse(text).get_array()) {
    simdjson::dom::object o = e.get_object();
    FloorRow r;
    r.id = store::trade_text_field(o, {"id"});
    r.account = store::trade_text_field(o, {"accountId", "account_id"});
    r.entry = store::trade_text_field(o, {"entryTime", "entry_time"});
    r.exit = store::trade_text_field(o, {"exitTime", "exit_time"});
    r.symbol = store::trade_text_field(o, {"symbol"});
    r.side = store::trade_text_field(o, {"side", "type", "direction"});
    r.net = store::trade_net_pnl(o);
    qiron_lib::json::append_canonical(r.payload, e);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Any of OK, DONE and ROW counts as success, so one check can wrap exec, prepare and step. Every
// other code prints SQLite's message and ends the process.
void must(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "floor %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The delete and every insert run in one transaction. The upsert clause means a repeated
// (account_id, id) pair keeps the later trade's columns instead of failing. now becomes
// updated_at; main passes 1.
void floor_replace(sqlite3* db, const std::vector<FloorRow>& rows, int64_t now) {
  must(sqlite3_exec(db, "BEGIN DEFERRED; DELETE FROM trades;", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* st = nullptr;
  must(sqlite3_prepare_v2(db,
                          "INSERT INTO trades(id, account_id, entry_time, exit_time, symbol, side, net_pnl, "
                          "model_version, payload, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
                          "ON CONFLICT(account_id, id) DO UPDATE SET entry_time = excluded.entry_time, "
                          "exit_time = excluded.exit_time, symbol = excluded.symbol, side = excluded.side, "
                          "net_pnl = excluded.net_pnl, model_version = excluded.model_version, "
                          "payload = excluded.payload, updated_at = excluded.updated_at",
                          -1, &st, nullptr),
       db, "prepare");
  for (const FloorRow& r : rows) {
    // SQLITE_STATIC tells SQLite not to copy the text, so the row's strings must stay alive until
    // the step; they do, because rows outlives the loop.
    auto text = [&](int i, const std::string& s) { sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC); };
    text(1, r.id), text(2, r.account), text(3, r.entry), text(4, r.exit), text(5, r.symbol), text(6, r.side);
    if (r.net) sqlite3_bind_double(st, 7, *r.net); else sqlite3_bind_null(st, 7);
    sqlite3_bind_int64(st, 8, r.model);
    text(9, r.payload);
    sqlite3_bind_int64(st, 10, now);
    must(sqlite3_step(st), db, "insert");
    // The reset lets the one prepared statement serve the next row. Every parameter is bound again
    // for each row.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

// Selecting the payloads and joining them into the one answer text, the
// least any implementation of the read must do; `build` false only selects.
std::size_t floor_read(sqlite3* db, bool build) {
  sqlite3_stmt* st = nullptr;
  // The first key is 1 for a missing or empty entry_time, so those rows sort after all dated ones.
  // Ties are then broken by time, id and account.
  must(sqlite3_prepare_v2(db, "SELECT payload FROM trades ORDER BY (entry_time IS NULL OR entry_time = ''), entry_time, id, account_id",
                          -1, &st, nullptr), db, "select");
  std::string out;
  std::size_t bytes = 0;
  if (build) {
    sqlite3_stmt* q = nullptr;
    // This reserves the database's size in bytes (page_count × page_size) plus 64 as the answer's
    // capacity before the join starts.
    sqlite3_prepare_v2(db, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size", -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) out.reserve(static_cast<std::size_t>(sqlite3_column_int64(q, 0)) + 64);
    sqlite3_finalize(q);
    out.push_back('[');
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
    if (build) {
      // A size above 1 means a payload already follows the '[', so a comma goes before every
      // payload but the first.
      if (out.size() > 1) out.push_back(',');
      out.append(p, n);
    }
    // Without build this counts each payload plus one separator byte, so payloads of 10 and 20
    // bytes give 32. With build the count is replaced by the joined text's size, here 1+10+1+20+1
    // = 33.
    bytes += n + 1;
  }
  sqlite3_finalize(st);
  if (build) {
    out.push_back(']');
    bytes = out.size();
  }
  return bytes;
}

// This returns the VmHWM figure in kB. strtol skips the spaces after the 6-character prefix. It
// returns -1 when the line is absent.
long vm_hwm_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}
long vm_rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The folder is named by process id and emptied first, so each database opens on a fresh file even
// after a crashed run.
std::filesystem::path fresh_dir() {
  auto base = std::filesystem::temp_directory_path() / ("qiron-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  return base;
}

// Both the text and the open database exist before the RSS is read, so they count in "before";
// only growth during replace_all_trades counts as added.
int peak(std::size_t n) {
  const auto dir = fresh_dir();
  const std::string text = make_trades(n);
  auto conn = store::open_file_db(dir / "ours.sqlite3");
  // The comma expression prints the error and then returns 1.
  if (!conn) return std::fprintf(stderr, "%s\n", conn.error().c_str()), 1;
  const double text_mib = static_cast<double>(text.size()) / 1048576.0;
  const long before = vm_rss_kib();
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the high-water mark to the current size
  auto r = store::replace_all_trades(conn->get(), text);
  const long hwm = vm_hwm_kib();
  if (!r) return std::fprintf(stderr, "replace: %s\n", r.error().c_str()), 1;
  // The growth during the call is the peak minus the size before it, in MiB. The goal line is the
  // text size times 1.1.
  const double added = static_cast<double>(hwm - before) / 1024.0;
  std::printf("peak memory, replace of %zu trades (text %.1f MiB): process peak %.1f MiB, of which %.1f MiB "
              "before the call (the text and the program); the call added %.1f MiB (%.1f %% of the text); "
              "goal: peak <= text + 10 %% = %.1f MiB\n",
              n, text_mib, static_cast<double>(hwm) / 1024.0, static_cast<double>(before) / 1024.0, added,
              100.0 * added / text_mib, text_mib * 1.1);
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --peak must come with exactly one count; text that is not a number parses as 0.
  if (argc == 3 && std::string(argv[1]) == "--peak") return peak(std::strtoul(argv[2], nullptr, 10));
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10'000, 50'000, 200'000};

  std::printf("%8s %9s | %12s %12s %7s | %12s %12s %7s | %10s %6s\n", "trades", "text MiB", "replace ms", "floor ms",
              "ratio", "read ms", "floor ms", "ratio", "select ms", "ratio");
  std::printf("(read floor: select the payloads and join them into the answer text; select: the select alone)\n");
  for (std::size_t n : sizes) {
    const auto dir = fresh_dir();
    const std::string text = make_trades(n);
    const std::vector<FloorRow> rows = extract(text);
    auto ours = store::open_file_db(dir / "ours.sqlite3");
    auto floor = store::open_file_db(dir / "floor.sqlite3");
    if (!ours || !floor) return std::fprintf(stderr, "open failed\n"), 1;
    // There are 3 outer runs at 200000 trades and above, otherwise 5. Each run times three reads,
    // so reads get 9 or 15 samples against 3 or 5 for replaces.
    const int runs = n >= 200'000 ? 3 : 5;
    std::vector<double> rep, rep_floor, rd, rd_floor, rd_select;
    std::size_t check_ours = 0, check_floor = 0;
    for (int k = 0; k < runs; ++k) {
      // Alternate who goes first so neither always meets a warm cache.
      auto ours_replace = [&] {
        auto t0 = Clock::now();
        auto r = store::replace_all_trades(ours->get(), text);
        rep.push_back(ms_since(t0));
        // The run counts as a success only when the replace reports exactly n trades written.
        return r && *r == n;
      };
      auto floor_replace_timed = [&] {
        auto t0 = Clock::now();
        floor_replace(floor->get(), rows, 1);
        rep_floor.push_back(ms_since(t0));
      };
      auto ours_read = [&] {
        auto t0 = Clock::now();
        auto all = store::read_all_trades(ours->get());
        rd.push_back(ms_since(t0));
        if (all) check_ours = all->size();
        return all.ok();
      };
      auto floor_read_timed = [&] {
        auto t0 = Clock::now();
        check_floor = floor_read(floor->get(), true);
        rd_floor.push_back(ms_since(t0));
      };
      // Even runs time ours first and odd runs time the floor first. The select-only pass always
      // runs last in each round.
      const bool ours_first = k % 2 == 0;
      if (!ours_first) floor_replace_timed();
      if (!ours_replace()) return std::fprintf(stderr, "replace failed\n"), 1;
      if (ours_first) floor_replace_timed();
      // Reads are cheap beside a replace: take more of them, for steadier
      // medians on a shared machine.
      for (int j = 0; j < 3; ++j) {
        if (!ours_first) floor_read_timed();
        if (!ours_read()) return std::fprintf(stderr, "read failed\n"), 1;
        if (ours_first) floor_read_timed();
        auto t0 = Clock::now();
        (void)floor_read(floor->get(), false);
        rd_select.push_back(ms_since(t0));
      }
    }
    // Each ratio is ours over the floor: a replace median of 125 ms against 100 ms gives 1.25,
    // right at the goal.
    const double a = median(rep), b = median(rep_floor), c = median(rd), d = median(rd_floor);
    // Both answer sizes are printed beside the timings, so a read that returned a different text
    // shows up next to its timing.
    std::printf("%8zu %9.1f | %12.1f %12.1f %7.2f | %12.1f %12.1f %7.2f | %10.1f %6.2f  (answer %zu bytes, floor %zu)\n",
                n, text.size() / 1048576.0, a, b, a / b, c, d, c / d, median(rd_select), c / median(rd_select),
                check_ours, check_floor);
    std::fflush(stdout);
    // Each size's two database files are removed before the next size begins.
    std::filesystem::remove_all(dir);
  }
  std::printf("goal: replace ratio <= 1.25, read ratio <= 1.20\n");
  return 0;
}
