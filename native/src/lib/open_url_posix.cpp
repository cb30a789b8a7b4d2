// The launchers of qiron_open_url on this desktop: GIO's default handler for
// the link's scheme, then xdg-open. Both hand the link over as one argument
// of its own; no shell ever reads it.
#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>

#include <gio/gio.h>

#include "open_url.h"

extern char** environ;

namespace qiron_lib::links {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The main loop reaps the child; nothing waits for it or reads its status.
void child_ended(GPid pid, gint /*status*/, gpointer /*data*/) { g_spawn_close_pid(pid); }

}  // namespace

Status launch_default_browser(const std::string& link) {
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(link.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (ok) return {};
  return err(error ? error->message : "no default handler");
}

Status spawn_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return err("no program");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp reports a failed exec (program not found, not executable)
  // as its result, so success means the program is running.
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return err(os_error_text(rc));
  g_child_watch_add(pid, child_ended, nullptr);
  return {};
}

Status launch_xdg_open(const std::string& link) { return spawn_program({"xdg-open", link}); }

const std::vector<Launcher>& system_launchers() {
  static const std::vector<Launcher> launchers = {
      {"default browser", launch_default_browser},
      {"xdg-open", launch_xdg_open},
  };
  return launchers;
}

}  // namespace qiron_lib::links
