// The close handshake: the native core holds every close request of the
// window, tells the page, and lets it ask the user; a watchdog closes the
// window itself when the page does not acknowledge within 1.5 s.
//
// One pair of flags belongs to the process (force-close, close-ack); every
// close request and every watchdog shares it. Both are atomics with
// sequentially consistent loads and exchanges; no lock is taken anywhere.
//
// Threads: handle_close_requested, acknowledge and force_close run on the
// event-loop thread. A watchdog runs on a thread of its own and touches the
// window only through Window::close/destroy, which queue on the event loop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "../host/host.h"
#include "result.h"

namespace qiron_lib {

// The event the page receives when a close request was held.
inline constexpr const char* kCloseRequestedEvent = "qiron-app-close-requested";

// How long a watchdog waits for the page's acknowledgement.
inline constexpr std::chrono::nanoseconds kCloseWatchdogDelay =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

class CloseHandshake {
 public:
  // Starts one watchdog for a held request; it owns its window handle.
  using WatchdogStarter = std::function<void(std::shared_ptr<qiron_host::Window>)>;

  // Without a starter, each held request gets a detached thread that sleeps
  // kCloseWatchdogDelay and then runs watchdog_wake. Such threads may
  // outlive their request, so the handshake must outlive them too: the
  // process-wide instance is never destroyed.
  explicit CloseHandshake(WatchdogStarter starter = nullptr);
  CloseHandshake(const CloseHandshake&) = delete;
  CloseHandshake& operator=(const CloseHandshake&) = delete;

  // The window-event hook: acts on close requests only. With the force flag
  // set the request passes; otherwise it is held, the ack flag cleared, the
  // event sent (a failure to send is ignored) and a watchdog started.
  void on_window_event(const std::shared_ptr<qiron_host::Window>& window,
                       qiron_host::WindowEvent& event);

  // qiron_close_ack: sets the ack flag. Never fails.
  void acknowledge();

  // qiron_force_close on the calling window: sets the force flag and queues
  // a close request, else a destroy. When neither can be queued the force
  // flag is cleared again and the error is
  // "close failed: {}; destroy failed: {}".
  Status force_close(qiron_host::Window& window);

  // What a watchdog does once its wait is over: nothing when the ack flag is
  // set; otherwise set the force flag and queue a close request, else a
  // destroy, ignoring both outcomes (the force flag stays set).
  void watchdog_wake(qiron_host::Window& window);

  bool force_close_set() const { return force_close_.load(); }
  bool close_ack_set() const { return close_ack_.load(); }

 private:
  void start_watchdog(std::shared_ptr<qiron_host::Window> window);

  std::atomic<bool> force_close_{false};
  std::atomic<bool> close_ack_{false};
  WatchdogStarter starter_;
};

// The process's one handshake, with real watchdog threads.
CloseHandshake& process_close_handshake();

// The window-event hook that start-up installs as the one window-event
// listener; it matches qiron_host::WindowEventListener.
void handle_close_requested(const std::shared_ptr<qiron_host::Window>& window,
                            qiron_host::WindowEvent& event);

// The body of a watchdog thread of the process handshake.
void close_watchdog(std::shared_ptr<qiron_host::Window> window);

}  // namespace qiron_lib
