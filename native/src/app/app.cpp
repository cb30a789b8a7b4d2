// Process start-up; see app.h.
//
// The configuration thread runs while the first thread waits for it, so no
// other application thread runs while the database is prepared or the
// configuration is built.
#include "app.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "../lib/close_handshake.h"
#include "../lib/commands.h"
#include "../lib/error_line.h"
#include "../lib/store/app_db.h"
#include "../lib/store/database.h"
#include "config.h"
#include "instance.h"
#include "thread.h"
#include "view_recovery.h"

namespace qiron_app {
namespace {

constexpr std::size_t kContextThreadStack = 8'388'608;  // 8 MiB
constexpr const char* kContextThreadName = "qiron-gen-ctx";  // at most 15 bytes

[[noreturn]] void fatal(const std::string& message) {
  qiron_lib::write_error_line(message);
  std::_Exit(101);
}

// Builds the configuration on its own thread and waits for it; a failure of
// either the thread or the build ends the process.
qiron_host::Config build_configuration() {
  std::optional<qiron_host::Config> config;
  bool failed = false;
  qiron_lib::EmbeddedAssets assets = qiron_lib::embedded_assets();
  auto started = run_on_thread(kContextThreadName, kContextThreadStack, [&] {
    try {
      config.emplace(context_thread_main(std::move(assets)));
    } catch (...) {
      failed = true;
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error());
  if (failed || !config) fatal("the generated configuration failed during its creation");
  return std::move(*config);
}

}  // namespace

qiron_host::Config context_thread_main(qiron_lib::EmbeddedAssets assets) {
  return generate_context(std::move(assets), qiron_host::transport_origins());
}

int run() {
  // The lock is held until run() returns, after the database has closed.
  DataFolderClaim instance = claim_data_folder();
  // The file database (with its one-time trade migration already run), the
  // file read-only, or the in-memory stand-in; the last two with the line
  // that says why. The outcome travels with the connection, for the page.
  qiron_lib::store::PreparedDb prepared = qiron_lib::store::prepare_database();
  if (!prepared.warning.empty()) qiron_lib::write_error_line(prepared.warning);
  if (!prepared.conn) fatal("sqlite in-memory fallback failed");
  // The page tells the trader, as it tells of a journal not in full use.
  prepared.outcome.lock_error = std::move(instance.unguarded);

  qiron_host::AppBuilder builder;
  auto db = std::make_shared<qiron_lib::AppDb>(std::move(prepared.conn), std::move(prepared.outcome));
  builder.state().manage<qiron_lib::AppDb>(qiron_lib::AppDb::kTypeName, db);
  builder.invoke_handler(qiron_lib::dispatch_command);
  // The close handshake's hook, and the reload of a page whose process
  // ended, which notes each restart for the page that comes back.
  builder.add_window_event_listener(qiron_lib::handle_close_requested);
  auto recovery = std::make_shared<ViewRecovery>(db);
  builder.add_window_event_listener(
      [recovery](const std::shared_ptr<qiron_host::Window>& window, qiron_host::WindowEvent& event) {
        recovery->on_window_event(window, event);
      });

  qiron_host::Config config = build_configuration();
  if (auto st = builder.run(std::move(config)); !st) {
    fatal("error while running QIRON: " + st.error());
  }
  return 0;
}

int app_main() { return run(); }

}  // namespace qiron_app
