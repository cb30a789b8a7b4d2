// The window's answer when its page's process ends: a reload within a budget
// of restarts per minute, then a question; each restart noted for the page,
// which reads it, with the data folder's unguarded lock, in the store's
// status. A recording window stands in for the backend; the clock is the
// test's.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/view_recovery.h"
#include "lib/store/database.h"
#include "support/command_call.h"
#include "support/fake_window.h"

namespace qiron_test {
namespace {

using qiron_app::kMaxRestarts;
using qiron_app::RestartBudget;
using qiron_app::ViewRecovery;
using qiron_host::WindowEvent;
using Clock = RestartBudget::Clock;
using std::chrono::seconds;

TEST(RestartBudget, AtMostThreeWithinAnySixtySeconds) {
  struct Case {
    std::vector<int> at;  // seconds of each attempt
    std::vector<bool> taken;
  };
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, {true, true, true, false}},
      {{0, 1, 2, 59}, {true, true, true, false}},
      {{0, 1, 2, 60}, {true, true, true, true}},           // the first has left the window
      {{0, 30, 59, 61, 62}, {true, true, true, true, false}},
      {{0, 100, 200, 300, 400}, {true, true, true, true, true}},
      {{0, 0, 0, 0, 0}, {true, true, true, false, false}},
      // A refusal spends nothing: had the one at 50 s been spent, it would
      // still fill the window at 60 s, after the first has left it.
      {{0, 1, 2, 50, 60}, {true, true, true, false, true}},
      {{0, 1, 2, 50, 55, 60, 61}, {true, true, true, false, false, true, true}},
  };
  for (const auto& c : cases) {
    // A fresh budget per row, so no row sees another's attempts.
    RestartBudget budget(kMaxRestarts, qiron_app::kRestartWindow);
    // A default time point serves as zero; only the offsets between attempts matter.
    const Clock::time_point t0{};
    std::vector<bool> got;
    // Worked row {0, 30, 59, 61, 62}: at 61 the attempt at 0 has left the sixty seconds, leaving
    // 30 and 59, so 61 is the third and is taken; at 62, attempts at 30, 59 and 61 fill the
    // window, so it is refused.
    for (int s : c.at) got.push_back(budget.take(t0 + seconds(s)));
    EXPECT_EQ(got, c.taken) << "attempts at " << ::testing::PrintToString(c.at);
  }
}

// Members initialize in declaration order, so db, window and now exist before recovery is built
// from them. The lambdas capture this, so a test moving now forward is seen by recovery; a copied
// or moved Rig would leave them pointing at the old object.
struct Rig {
  Clock::time_point now{};
  std::vector<std::string> lines;
  std::shared_ptr<qiron_lib::AppDb> db = memory_db();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  ViewRecovery recovery{db, [this] { return now; }, [this](const std::string& l) { lines.push_back(l); }};

  // The window is passed as the base shared_ptr<qiron_host::Window>; a bare end() reports a crash.
  void end(WindowEvent::ViewEnd why = WindowEvent::ViewEnd::kCrashed) {
    WindowEvent ev(WindowEvent::Kind::kViewEnded, why);
    std::shared_ptr<qiron_host::Window> w = window;
    recovery.on_window_event(w, ev);
  }
  // Status is read through the command dispatcher on the same database recovery writes to, the
  // path the page itself uses.
  std::string status() const { return Commands(db).call("qiron_db_status").payload; }
};

TEST(ViewRecovery, ReloadsAndNotesEachRestartForThePage) {
  Rig r;
  // Before any end there is no "view" key at all, not an empty one.
  EXPECT_EQ(r.status(), R"({"mode":"file","path":null,"reason":null})") << "nothing to tell yet";
  r.end();
  EXPECT_EQ(r.window->reloads, 1);
  EXPECT_EQ(r.status(), R"({"mode":"file","path":null,"reason":null,"view":{"cause":"crashed","restarts":1}})");
  r.now += seconds(5);
  // Five seconds after the first end this is only the second restart, well inside the budget of
  // three; an out-of-memory end is reported as cause "memory".
  r.end(WindowEvent::ViewEnd::kOutOfMemory);
  EXPECT_EQ(r.window->reloads, 2);
  EXPECT_EQ(r.status(), R"({"mode":"file","path":null,"reason":null,"view":{"cause":"memory","restarts":2}})");
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "[QIRON] web process ended (crashed); reloading the page (restart 1 of 3 within a minute)",
                         "[QIRON] web process ended (over its memory limit); reloading the page (restart 2 of 3 within a minute)",
                     }));
  EXPECT_TRUE(r.window->questions().empty());
}

TEST(ViewRecovery, OtherWindowEventsChangeNothing) {
  Rig r;
  for (auto kind : {WindowEvent::Kind::kCloseRequested, WindowEvent::Kind::kDestroyed,
                    WindowEvent::Kind::kFocused, WindowEvent::Kind::kBlurred, WindowEvent::Kind::kResized}) {
    WindowEvent ev(kind);
    std::shared_ptr<qiron_host::Window> w = r.window;
    r.recovery.on_window_event(w, ev);
    // None of these kinds may hold a close open.
    EXPECT_FALSE(ev.close_prevented());
  }
  EXPECT_EQ(r.window->reloads, 0);
  EXPECT_TRUE(r.lines.empty());
}

TEST(ViewRecovery, ASpentBudgetAsksAndTheAnswerDecides) {
  // Each answer runs in its own Rig, so the two branches share no budget or question.
  for (bool again : {true, false}) {
    Rig r;
    for (int i = 0; i < 3; ++i) {
      // Ends at 0, 2 and 4 seconds take the whole budget; the fourth end, at 6 seconds, falls
      // inside the same minute.
      r.end();
      r.now += seconds(2);
    }
    ASSERT_EQ(r.window->reloads, 3);
    r.end(WindowEvent::ViewEnd::kEnded);
    EXPECT_EQ(r.window->reloads, 3) << "a fourth end within the minute is not reloaded";
    ASSERT_EQ(r.window->questions().size(), 1u);
    EXPECT_EQ(r.lines.back(),
              "[QIRON] web process ended (ended by the web view); not reloaded: 3 restarts within a minute "
              "already; the trader is asked what to do");
    const auto q = r.window->questions().front();
    EXPECT_NE(q.headline.find("QIRON's page stopped several times in a row."), std::string::npos);
    EXPECT_NE(q.first.find("Try again"), std::string::npos);
    EXPECT_NE(q.second.find("Close QIRON"), std::string::npos);
    // An end while the question waits asks nothing more.
    r.end();
    EXPECT_EQ(r.window->questions().size(), 1u);
    EXPECT_EQ(r.window->reloads, 3);

    ASSERT_TRUE(r.window->answer(again));
    if (again) {
      EXPECT_EQ(r.window->reloads, 4);
      EXPECT_EQ(r.window->destroys, 0);
      // The restart count includes the reload the answer granted, giving 4.
      EXPECT_EQ(r.status(), R"({"mode":"file","path":null,"reason":null,"view":{"cause":"crashed","restarts":4}})");
      // A fresh budget: two more ends right away are reloaded, the third asks.
      r.end();
      r.end();
      EXPECT_EQ(r.window->reloads, 6);
      r.end();
      EXPECT_EQ(r.window->reloads, 6);
      EXPECT_EQ(r.window->questions().size(), 2u);
    } else {
      EXPECT_EQ(r.window->reloads, 3);
      // Declining destroys the window once and reloads nothing.
      EXPECT_EQ(r.window->destroys, 1);
      EXPECT_EQ(r.lines.back(), "[QIRON] closing at the trader's request after the page stopped");
    }
  }
}

TEST(ViewRecovery, AReloadThatCannotBeQueuedIsSaid) {
  Rig r;
  // The fake window reports this text as its reload failure, and recovery passes it into the log
  // line.
  r.window->reload_failure = "the event loop is not running";
  r.end();
  EXPECT_EQ(r.lines.back(), "[QIRON] page not reloaded: the event loop is not running");
}

TEST(StoreStatus, AnUnguardedDataFolderIsTold) {
  qiron_lib::store::StoreOutcome outcome;
  outcome.path = "/data/QIRON/qiron-data.sqlite3";
  outcome.lock_error = "instance lock /data/QIRON/qiron.lock: No locks available (os error 37)";
  auto db = std::make_shared<qiron_lib::AppDb>(qiron_lib::store::open_memory_db(), outcome);
  // The raw-string delimiter j is needed because the text itself contains )" after the error
  // number. Keys come out in alphabetical order, so "lock" leads and "path" now carries the file.
  EXPECT_EQ(Commands(db).call("qiron_db_status").payload,
            R"j({"lock":"instance lock /data/QIRON/qiron.lock: No locks available (os error 37)",)j"
            R"j("mode":"file","path":"/data/QIRON/qiron-data.sqlite3","reason":null})j");
}

}  // namespace
}  // namespace qiron_test
