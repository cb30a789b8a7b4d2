// Process start-up: from the program's entry to the window's event loop.
//
// run() prepares the database (the file, else an in-memory stand-in with a
// warning line), registers AppDb, the command dispatcher and the close
// handshake's hook with the host, builds the configuration on a thread of
// its own with an 8 MiB stack and hands everything to the host, which runs
// the event loop on the calling thread. Fatal failures write one line to
// the error stream and end the process with exit code 101; no dialog is
// shown. Before all of it the data folder is claimed (instance.h): a start
// on a folder that another running copy holds ends there. A page whose
// process ends is loaded again (view_recovery.h).
#pragma once

#include "../host/host.h"
#include "../lib/assets.h"

namespace qiron_app {

// The body of the configuration thread: builds the configuration from the
// embedded file table moved into the thread.
qiron_host::Config context_thread_main(qiron_lib::EmbeddedAssets assets);

// Returns 0 when the host's run comes back without error.
int run();

// The program's main function.
int app_main();

}  // namespace qiron_app
