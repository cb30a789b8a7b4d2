// One copy of the program per data folder, as start-up sees it.
//
// claim_data_folder() runs before the database is opened. When another
// running copy holds the data folder, this start writes one line to the
// error stream, shows a small notice (a start from the desktop has no
// terminal to read the line in) and ends the process with
// kExitAlreadyRunning; the running copy never learns of it. When the lock
// cannot be taken for another reason, one warning line says so and start-up
// goes on without it; the reason travels on to the page, which keeps the
// trader warned for as long as the window is open.
#pragma once

#include <string>

#include "../lib/store/instance_lock.h"

namespace qiron_app {

// EX_TEMPFAIL of sysexits: the start may succeed once the other copy ends.
// Distinct from 101, the exit code of every fatal start-up failure.
inline constexpr int kExitAlreadyRunning = 75;

struct DataFolderClaim {
  // Held for as long as the caller keeps it (kHeld), or kUnavailable.
  qiron_lib::store::InstanceLock lock;
  // Why a second copy on the data folder would not be stopped: the lock's
  // error, for the page. Empty when the lock is held, and when there is no
  // data folder to share (the database's own fallback tells of that).
  std::string unguarded;
};

// Never returns when another copy holds the folder.
DataFolderClaim claim_data_folder();

}  // namespace qiron_app
