// Process start-up; see app.h.
//
// The configuration thread is a plain pthread because its stack size must
// be set (8 MiB), which std::thread cannot do. The first thread waits for
// it, so no other application thread runs while the database is prepared
// or the configuration is built.
#include "app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "close_handshake.h"
#include "commands.h"
#include "config.h"
#include "store/app_db.h"
#include "store/database.h"

namespace qiron_lib {
namespace {

constexpr std::size_t kContextThreadStack = 8'388'608;  // 8 MiB
constexpr const char* kContextThreadName = "qiron-gen-ctx";  // at most 15 bytes

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  EmbeddedAssets assets;
  std::optional<qiron_host::Config> config;
  bool failed = false;
};

void* context_thread_entry(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job->config.emplace(context_thread_main(std::move(job->assets)));
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Steps 10 and 11: build the configuration on its own thread and wait.
qiron_host::Config build_configuration() {
  auto job = std::make_unique<ContextJob>();
  job->assets = embedded_assets();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_entry, job.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));

  pthread_join(thread, nullptr);
  if (job->failed || !job->config) {
    std::fprintf(stderr, "the generated configuration failed during its creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job->config);
}

}  // namespace

qiron_host::Config context_thread_main(EmbeddedAssets assets) {
  return generate_context(std::move(assets));
}

int run() {
  // Steps 1 to 5: the file database, or the in-memory stand-in.
  store::PreparedDb prepared = store::prepare_database();
  if (!prepared.file_backed) {
    std::fprintf(stderr, "%s\n", prepared.warning.c_str());
    std::fflush(stderr);
    if (!prepared.conn) fatal("sqlite in-memory fallback failed");
  } else {
    // Step 4, file database only: the one-time trade migration runs here,
    // after the engine marker and before the connection moves into AppDb.
  }

  // Steps 6 to 9.
  qiron_host::AppBuilder builder;
  builder.state().manage<AppDb>(AppDb::kTypeName,
                                std::make_shared<AppDb>(std::move(prepared.conn)));
  builder.invoke_handler(dispatch_command);
  // Step 9: the close handshake's hook is the one window-event listener.
  builder.add_window_event_listener(handle_close_requested);

  // Steps 10 to 12.
  qiron_host::Config config = build_configuration();
  if (auto st = builder.run(std::move(config)); !st) {
    fatal("error while running QIRON: " + st.error());
  }
  return 0;
}

int app_main() { return run(); }

}  // namespace qiron_lib
