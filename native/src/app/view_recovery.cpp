// Reloading the page after its process ended; see view_recovery.h.
//
// The question carries its words in Persian and in English at once, as the
// start-up notice does (instance.cpp says why): the page that knows the
// trader's language is the very thing that is gone. The Persian lines name
// the program as the page's Persian does; each line, and each choice, opens
// with a letter of its own direction.
#include "view_recovery.h"

#include <string>
#include <utility>

#include "../lib/error_line.h"

namespace qiron_app {
namespace {

using ViewEnd = qiron_host::WindowEvent::ViewEnd;

// The page's name of an end and the log line's words for it.
struct EndNames {
  const char* code;
  const char* words;
};

EndNames names_of(ViewEnd end) {
  switch (end) {
    case ViewEnd::kCrashed: return {"crashed", "crashed"};
    case ViewEnd::kOutOfMemory: return {"memory", "over its memory limit"};
    case ViewEnd::kEnded: return {"ended", "ended by the web view"};
  }
  return {"crashed", "crashed"};
}

}  // namespace

void RestartBudget::forget_before(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
}

bool RestartBudget::take(Clock::time_point now) {
  forget_before(now);
  if (recent_.size() >= max_) return false;
  recent_.push_back(now);
  return true;
}

std::size_t RestartBudget::spent(Clock::time_point now) {
  forget_before(now);
  return recent_.size();
}

const char* view_end_code(ViewEnd end) { return names_of(end).code; }

ViewRecovery::ViewRecovery(std::shared_ptr<qiron_lib::AppDb> db, Now now, Line line)
    : db_(std::move(db)),
      now_(now ? std::move(now) : Now([] { return RestartBudget::Clock::now(); })),
      line_(line ? std::move(line) : Line([](const std::string& text) { qiron_lib::write_error_line(text); })) {}

const qiron_host::Question& ViewRecovery::stopped_question() {
  static const qiron_host::Question question{
      "QIRON",
      "صفحه‌ی قیرون چند بار پشت سر هم از کار افتاد.\n"
      "QIRON's page stopped several times in a row.",
      "ژورنال شما در فایل آن امن است. دوباره تلاش کنید، یا قیرون را ببندید و از نو باز کنید. "
      "اگر باز هم از کار افتاد، برنامه‌های دیگر را ببندید تا حافظه آزاد شود.\n"
      "Your journal is safe in its file. Try again, or close QIRON and start it again. "
      "If it keeps stopping, close other programs to free memory.",
      "تلاش دوباره · Try again",
      "بستن قیرون · Close QIRON",
  };
  return question;
}

void ViewRecovery::on_window_event(const std::shared_ptr<qiron_host::Window>& window,
                                   qiron_host::WindowEvent& event) {
  if (event.kind() != qiron_host::WindowEvent::Kind::kViewEnded || !window) return;
  const ViewEnd end = event.view_end();
  const std::string said = std::string("[QIRON] web process ended (") + names_of(end).words + ")";
  last_cause_ = view_end_code(end);
  if (asking_) {
    line_(said + "; the trader is asked what to do");
    return;
  }
  if (budget_.take(now_())) {
    line_(said + "; reloading the page (restart " + std::to_string(budget_.spent(now_())) + " of " +
          std::to_string(kMaxRestarts) + " within a minute)");
    restart(window, last_cause_);
    return;
  }
  line_(said + "; not reloaded: " + std::to_string(kMaxRestarts) +
        " restarts within a minute already; the trader is asked what to do");
  std::weak_ptr<qiron_host::Window> weak = window;
  asking_ = true;
  if (auto st = window->ask(stopped_question(), [this, weak](bool again) { on_answer(weak, again); });
      !st) {
    asking_ = false;
    line_("[QIRON] the question could not be shown (" + st.error() + "); the window keeps its last frame");
  }
}

void ViewRecovery::restart(const std::shared_ptr<qiron_host::Window>& window, const std::string& cause) {
  // Noted before the load, so that the new page reads it with the status.
  if (db_) db_->note_view_restart(cause);
  if (auto st = window->reload(); !st) line_("[QIRON] page not reloaded: " + st.error());
}

void ViewRecovery::on_answer(const std::weak_ptr<qiron_host::Window>& weak, bool try_again) {
  asking_ = false;
  auto window = weak.lock();
  if (!window) return;
  if (try_again) {
    line_("[QIRON] reloading the page at the trader's request");
    budget_.reset();
    (void)budget_.take(now_());
    restart(window, last_cause_);
    return;
  }
  // The page that would run the close handshake is gone: nothing is left
  // to save or to ask.
  line_("[QIRON] closing at the trader's request after the page stopped");
  if (auto st = window->destroy(); !st) line_("[QIRON] the window could not be closed: " + st.error());
}

}  // namespace qiron_app
