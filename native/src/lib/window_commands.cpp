// Rows of the command table for the window: opening a web link and the two
// commands of the close handshake.
#include "close_handshake.h"
#include "commands.h"
#include "json/reply.h"
#include "open_url.h"

namespace qiron_lib {
namespace {

Result<std::string> run_open_url(Call& call) {
  auto url = call.args.text(call.command, "url");
  if (!url) return std::move(url).take_error();
  if (auto st = links::open_url(*url, links::system_launchers()); !st) {
    return std::move(st).take_error();
  }
  return json::encode_null();
}

Result<std::string> run_close_ack(Call&) {
  process_close_handshake().acknowledge();
  return json::encode_null();
}

Result<std::string> run_force_close(Call& call) {
  // The backend always names the calling window; a request without one has
  // nothing that could be closed or destroyed.
  if (!call.request.window) {
    return err("close failed: no calling window; destroy failed: no calling window");
  }
  if (auto st = process_close_handshake().force_close(*call.request.window); !st) {
    return std::move(st).take_error();
  }
  return json::encode_null();
}

}  // namespace

std::vector<CommandEntry> window_commands() {
  return {
      {"qiron_open_url", false, run_open_url},
      {"qiron_close_ack", false, run_close_ack},
      {"qiron_force_close", false, run_force_close},
  };
}

}  // namespace qiron_lib
