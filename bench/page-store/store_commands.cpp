// The in-process floor of the page storage benchmark: the whole-list trade
// commands run inside this process, on a database file of their own with the
// same schema and pragmas as the app's, on the very list text the page
// writes. Driven over stdin so that its runs interleave with the page's:
//
//   bench_store_commands <list-text-file>
//   stdin  "write"  the qiron_trades_replace_all command, through the
//                   dispatcher, with {"json": <text>} built before the clock
//          "read"   the qiron_trades_get_all body
//   stdout "write <ms> <trades written>" / "read <ms> <answer bytes>", or
//          "failed <text>"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "host/host.h"
#include "lib/commands.h"
#include "lib/json/canonical.h"
#include "lib/store/app_db.h"
#include "lib/store/database.h"
#include "lib/store/trades.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace store = qiron_lib::store;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Outcome {
  bool ok = false;
  std::string payload;
};

// One dispatch of `command`; the request's argument text is moved in, as the
// window's backend hands it over.
Outcome dispatch(const qiron_host::StateRegistry& state, std::string command, std::string args) {
  Outcome out;
  qiron_host::Request req;
  req.command = std::move(command);
  req.args_json = std::move(args);
  req.window_label = "main";
  req.local = true;
  req.state = &state;
  req.reply = qiron_host::Reply([&out](bool ok, std::string payload) {
    out.ok = ok;
    out.payload = std::move(payload);
  });
  qiron_lib::dispatch_command(req);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_store_commands <list-text-file>\n");
    return 2;
  }
  std::string text;
  {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = std::move(all).str();
  }
  const std::string args = "{\"json\":" + qiron_lib::json::quote(text) + "}";
  const auto dir = std::filesystem::temp_directory_path() / ("qiron-store-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto conn = store::open_file_db(dir / store::kDbFileName);
  if (!conn) {
    std::printf("failed %s\n", conn.error().c_str());
    return 1;
  }
  auto db = std::make_shared<qiron_lib::AppDb>(std::move(conn).value());
  qiron_host::StateRegistry state;
  state.manage(qiron_lib::AppDb::kTypeName, db);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "write") {
      std::string copy = args;  // the copy is the backend's, made before the command runs
      auto t0 = Clock::now();
      Outcome r = dispatch(state, "qiron_trades_replace_all", std::move(copy));
      const double ms = ms_since(t0);
      if (!r.ok) std::printf("failed %s\n", r.payload.c_str());
      else std::printf("write %.3f %s\n", ms, r.payload.c_str());
    } else if (line == "read") {
      auto t0 = Clock::now();
      auto all = store::trades_get_all(*db);
      const double ms = ms_since(t0);
      if (!all) std::printf("failed %s\n", all.error().c_str());
      else std::printf("read %.3f %zu\n", ms, all->size());
    } else {
      std::printf("failed unknown request %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  db.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
