// The window's answer when the process behind its page ends.
//
// The journal lives in the database file, not in the page, so a page whose
// process ended (a fault in the renderer, a kill from outside, the memory
// limit) is simply loaded again and the trader has the journal back. A page
// that keeps ending would be loaded again and again, each time redoing the
// whole start, so restarts have a budget: kMaxRestarts within
// kRestartWindow. Once it is spent the window keeps its last frame and a
// question over it says what happened and offers to try again (with a
// fresh budget) or to close QIRON.
//
// Every end writes one "[QIRON]" line to the error stream. Every restart is
// noted in AppDb, whose status the reloaded page reads, so the page can say
// that the view was restarted.
//
// Threads: on_window_event runs on the event-loop thread, as every
// window-event listener does; the question's answer arrives there too.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "../host/host.h"
#include "../lib/store/app_db.h"

namespace qiron_app {

inline constexpr std::size_t kMaxRestarts = 3;
inline constexpr std::chrono::seconds kRestartWindow{60};

// At most `max` restarts within any span of `window`.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  RestartBudget(std::size_t max, Clock::duration window) : max_(max), window_(window) {}
  // Spends one restart at `now` when the budget allows it.
  bool take(Clock::time_point now);
  // Restarts spent within the window that ends at `now`.
  std::size_t spent(Clock::time_point now);
  void reset() { recent_.clear(); }

 private:
  void forget_before(Clock::time_point now);
  std::size_t max_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

// The page's name for why its process ended, as the status carries it.
const char* view_end_code(qiron_host::WindowEvent::ViewEnd end);

class ViewRecovery {
 public:
  using Now = std::function<RestartBudget::Clock::time_point()>;
  using Line = std::function<void(const std::string&)>;

  // `db` receives the restarts for the page; `now` and `line` stand in for
  // the clock and the error stream where a test needs them to.
  explicit ViewRecovery(std::shared_ptr<qiron_lib::AppDb> db, Now now = nullptr, Line line = nullptr);

  // The window-event listener: acts on kViewEnded only.
  void on_window_event(const std::shared_ptr<qiron_host::Window>& window,
                       qiron_host::WindowEvent& event);

  // The question shown once the budget is spent, in both languages.
  static const qiron_host::Question& stopped_question();

 private:
  void restart(const std::shared_ptr<qiron_host::Window>& window, const std::string& cause);
  void on_answer(const std::weak_ptr<qiron_host::Window>& window, bool try_again);

  std::shared_ptr<qiron_lib::AppDb> db_;
  Now now_;
  Line line_;
  RestartBudget budget_{kMaxRestarts, kRestartWindow};
  std::string last_cause_;
  bool asking_ = false;  // a question waits: further ends change nothing
};

}  // namespace qiron_app
