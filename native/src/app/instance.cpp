// One copy per data folder at start-up; see instance.h.
//
// The notice carries its words in Persian and in English at once. The
// trader's language choice lives in the page's stored preferences, and
// reading them would mean opening the very database the running copy owns;
// the system locale says little about it either (Persian is the program's
// default whatever the locale). Persian comes first, as the program's
// default, each line in its own direction: a line takes the direction of
// its first strong letter, so a Persian line that opens with the Latin name
// opens with a right-to-left mark.
#include "instance.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "../host/host.h"
#include "../lib/error_line.h"
#include "../lib/text/utf8.h"

namespace qiron_app {
namespace {

const qiron_host::Notice& already_running_notice() {
  static const qiron_host::Notice notice{
      "QIRON",
      "\u200FQIRON هم‌اکنون در حال اجراست.\nQIRON is already running.",
      "\u200Fاز پنجره‌ی QIRON که باز است استفاده کنید.\nUse the QIRON window that is already open.",
  };
  return notice;
}

}  // namespace

DataFolderClaim claim_data_folder() {
  using State = qiron_lib::store::InstanceLock::State;
  std::filesystem::path dir;
  qiron_lib::store::InstanceLock lock = qiron_lib::store::lock_data_folder(&dir);
  if (lock.state() == State::kBusy) {
    qiron_lib::write_error_line("[QIRON] QIRON is already running on the data folder " + qiron_lib::text::path_text(dir) +
         "; exiting");
    // Without a display the line above is all there is to say.
    (void)qiron_host::show_notice(already_running_notice());
    std::exit(kExitAlreadyRunning);
  }
  // A data folder that cannot be made leaves no file to share; the
  // database's own fallback line tells of it.
  std::string unguarded;
  if (lock.state() == State::kUnavailable && !dir.empty()) {
    qiron_lib::write_error_line("[QIRON] instance lock not taken (" + lock.error() +
         "); a second copy on this data folder will not be stopped");
    unguarded = lock.error();
  }
  return {std::move(lock), std::move(unguarded)};
}

}  // namespace qiron_app
