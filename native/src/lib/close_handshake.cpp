// The close handshake; see close_handshake.h.
//
// Stores are exchanges and reads are loads, all sequentially consistent: the
// flags are the only data shared with the watchdog threads, and the order of
// "clear ack, then send the event" must hold as written so that an
// acknowledgement is never lost to the clearing of its own request (the ack
// arrives as a command after the hook has returned).
#include "close_handshake.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "error_line.h"

namespace qiron_lib {
namespace {

void watchdog_body(CloseHandshake* handshake, std::shared_ptr<qiron_host::Window> window) {
  std::this_thread::sleep_for(kCloseWatchdogDelay);
  handshake->watchdog_wake(*window);
  // `window` is released here, when the thread ends.
}

[[noreturn]] void fail_to_spawn(const std::system_error& e) {
  write_error_line("failed to spawn thread: " + os_error_text(e.code().value()));
  std::_Exit(101);
}

}  // namespace

CloseHandshake::CloseHandshake(WatchdogStarter starter) : starter_(std::move(starter)) {}

void CloseHandshake::on_window_event(const std::shared_ptr<qiron_host::Window>& window,
                                     qiron_host::WindowEvent& event) {
  if (event.kind() != qiron_host::WindowEvent::Kind::kCloseRequested) return;
  if (force_close_.load()) return;  // a forced close passes untouched

  event.prevent_close();
  close_ack_.exchange(false);
  (void)window->emit(kCloseRequestedEvent, "null");  // a lost event still ends in the watchdog
  start_watchdog(window);  // a second handle, owned by the watchdog
}

void CloseHandshake::acknowledge() { close_ack_.exchange(true); }

Status CloseHandshake::force_close(qiron_host::Window& window) {
  force_close_.exchange(true);
  Status closed = window.close();
  if (closed) return {};
  Status destroyed = window.destroy();
  if (destroyed) return {};
  // Nothing is on its way to the window: hold the next close request again.
  force_close_.exchange(false);
  return err("close failed: " + closed.error() + "; destroy failed: " + destroyed.error());
}

void CloseHandshake::watchdog_wake(qiron_host::Window& window) {
  if (close_ack_.load()) return;
  force_close_.exchange(true);
  if (!window.close()) (void)window.destroy();
}

void CloseHandshake::start_watchdog(std::shared_ptr<qiron_host::Window> window) {
  if (starter_) {
    starter_(std::move(window));
    return;
  }
  try {
    std::thread(watchdog_body, this, std::move(window)).detach();
  } catch (const std::system_error& e) {
    fail_to_spawn(e);
  }
}

CloseHandshake& process_close_handshake() {
  // Never destroyed: detached watchdogs may still wake during process exit.
  static CloseHandshake* const handshake = new CloseHandshake();
  return *handshake;
}

void handle_close_requested(const std::shared_ptr<qiron_host::Window>& window,
                            qiron_host::WindowEvent& event) {
  process_close_handshake().on_window_event(window, event);
}

void close_watchdog(std::shared_ptr<qiron_host::Window> window) {
  watchdog_body(&process_close_handshake(), std::move(window));
}

}  // namespace qiron_lib
