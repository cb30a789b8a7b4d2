// The close handshake's flags and watchdog logic on a fake window; the real
// window under Xvfb is proved by tests/e2e/test_close.py.
#include "lib/close_handshake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/fake_window.h"

namespace {

using qiron_host::WindowEvent;
using qiron_lib::CloseHandshake;
using qiron_test::FakeWindow;
using Kind = WindowEvent::Kind;

// A handshake whose watchdogs are collected instead of started, so a test
// decides when each one wakes.
struct Harness {
  std::vector<std::shared_ptr<qiron_host::Window>> watchdogs;
  CloseHandshake hs{[this](std::shared_ptr<qiron_host::Window> w) { watchdogs.push_back(std::move(w)); }};
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();

  // Sends one close request; true when it was held.
  bool request_close() {
    WindowEvent ev(Kind::kCloseRequested);
    hs.on_window_event(window, ev);
    return ev.close_prevented();
  }
  void wake(std::size_t i) { hs.watchdog_wake(*watchdogs.at(i)); }
};

TEST(CloseHandshake, OtherEventsAreLeftAlone) {
  for (Kind kind : {Kind::kDestroyed, Kind::kFocused, Kind::kBlurred, Kind::kResized}) {
    Harness h;
    WindowEvent ev(kind);
    h.hs.on_window_event(h.window, ev);
    EXPECT_FALSE(ev.close_prevented()) << "kind " << static_cast<int>(kind);
    EXPECT_TRUE(h.window->emitted().empty()) << "kind " << static_cast<int>(kind);
    EXPECT_TRUE(h.watchdogs.empty()) << "kind " << static_cast<int>(kind);
  }
}

TEST(CloseHandshake, HeldRequestClearsAckSendsEventAndStartsWatchdog) {
  Harness h;
  h.hs.acknowledge();  // an ack of nothing only sets the flag
  ASSERT_TRUE(h.hs.close_ack_set());

  EXPECT_TRUE(h.request_close());
  EXPECT_FALSE(h.hs.close_ack_set());
  EXPECT_FALSE(h.hs.force_close_set());
  const auto sent = h.window->emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "qiron-app-close-requested");
  EXPECT_EQ(sent[0].second, "null");
  ASSERT_EQ(h.watchdogs.size(), 1u);
  EXPECT_EQ(h.watchdogs[0].get(), h.window.get());  // its own handle on the same window
  EXPECT_EQ(h.window->closes, 0);
  EXPECT_EQ(h.window->destroys, 0);
}

TEST(CloseHandshake, UnacknowledgedWatchdogClosesAndLaterRequestsPass) {
  Harness h;
  ASSERT_TRUE(h.request_close());
  h.wake(0);
  EXPECT_TRUE(h.hs.force_close_set());
  EXPECT_EQ(h.window->closes, 1);
  EXPECT_EQ(h.window->destroys, 0);

  // The queued close request, and every one after it, passes untouched.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(h.request_close()) << "request " << i;
  }
  EXPECT_EQ(h.window->emitted().size(), 1u);
  EXPECT_EQ(h.watchdogs.size(), 1u);
}

TEST(CloseHandshake, AcknowledgedWatchdogDoesNothing) {
  Harness h;
  ASSERT_TRUE(h.request_close());
  h.hs.acknowledge();
  h.wake(0);
  EXPECT_FALSE(h.hs.force_close_set());
  EXPECT_EQ(h.window->closes, 0);
  EXPECT_EQ(h.window->destroys, 0);
}

TEST(CloseHandshake, CancelledThenRequestedAgainRunsTheWholeHandshake) {
  Harness h;
  ASSERT_TRUE(h.request_close());
  h.hs.acknowledge();
  h.wake(0);  // the user is still deciding, then cancels: the page calls nothing

  ASSERT_TRUE(h.request_close());
  EXPECT_FALSE(h.hs.close_ack_set()) << "the new request needs a new ack";
  EXPECT_EQ(h.window->emitted().size(), 2u);
  ASSERT_EQ(h.watchdogs.size(), 2u);
  h.wake(1);  // no second ack came
  EXPECT_EQ(h.window->closes, 1);
}

TEST(CloseHandshake, EarlierWatchdogWakingAfterALaterHeldRequestCloses) {
  struct Case {
    const char* name;
    bool ack_second;
    int closes;
  };
  const Case cases[] = {
      {"later request not yet acknowledged", false, 1},
      {"later request acknowledged", true, 0},
  };
  for (const auto& c : cases) {
    Harness h;
    ASSERT_TRUE(h.request_close());
    h.hs.acknowledge();
    ASSERT_TRUE(h.request_close());
    if (c.ack_second) h.hs.acknowledge();
    h.wake(0);  // the first request's watchdog reads the one shared flag
    EXPECT_EQ(h.window->closes, c.closes) << c.name;
    EXPECT_EQ(h.hs.force_close_set(), c.closes == 1) << c.name;
  }
}

TEST(CloseHandshake, WatchdogFallsBackToDestroyAndKeepsForceFlag) {
  struct Case {
    const char* name;
    bool close_fails, destroy_fails;
    int destroys;
  };
  const Case cases[] = {
      {"close queued", false, false, 0},
      {"close fails", true, false, 1},
      {"both fail", true, true, 1},
  };
  for (const auto& c : cases) {
    Harness h;
    if (c.close_fails) h.window->close_failure = "loop gone";
    if (c.destroy_fails) h.window->destroy_failure = "loop gone too";
    ASSERT_TRUE(h.request_close()) << c.name;
    h.wake(0);
    EXPECT_EQ(h.window->closes, 1) << c.name;
    EXPECT_EQ(h.window->destroys, c.destroys) << c.name;
    EXPECT_TRUE(h.hs.force_close_set()) << c.name;
    EXPECT_FALSE(h.request_close()) << c.name << ": later requests pass";
  }
}

TEST(CloseHandshake, ForceClose) {
  struct Case {
    const char* name;
    bool close_fails, destroy_fails;
    bool ok;
    int destroys;
    const char* error;
  };
  const Case cases[] = {
      {"close queued", false, false, true, 0, ""},
      {"destroy queued after close failed", true, false, true, 1, ""},
      {"neither queued", true, true, false, 1,
       "close failed: event loop closed; destroy failed: event loop gone"},
  };
  for (const auto& c : cases) {
    Harness h;
    if (c.close_fails) h.window->close_failure = "event loop closed";
    if (c.destroy_fails) h.window->destroy_failure = "event loop gone";
    auto st = h.hs.force_close(*h.window);
    ASSERT_EQ(st.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(st.error(), c.error) << c.name;
    }
    EXPECT_EQ(h.window->closes, 1) << c.name;
    EXPECT_EQ(h.window->destroys, c.destroys) << c.name;
    EXPECT_EQ(h.hs.force_close_set(), c.ok) << c.name;
    EXPECT_TRUE(h.window->emitted().empty()) << c.name << ": no event without a held request";
    // A failed force close leaves the next request to the handshake again.
    EXPECT_EQ(h.request_close(), !c.ok) << c.name;
  }
}

TEST(CloseHandshake, SecondForceCloseQueuesAgain) {
  Harness h;
  ASSERT_TRUE(h.hs.force_close(*h.window).ok());
  ASSERT_TRUE(h.hs.force_close(*h.window).ok());
  EXPECT_EQ(h.window->closes, 2);
  EXPECT_FALSE(h.request_close());
}

TEST(CloseHandshake, LostEventStillStartsWatchdog) {
  Harness h;
  h.window->emit_failure = "no listeners reachable";
  EXPECT_TRUE(h.request_close());
  ASSERT_EQ(h.watchdogs.size(), 1u);
  h.wake(0);
  EXPECT_EQ(h.window->closes, 1);
}

// With real threads: nothing closes before the 1.5 s have passed, and the
// window closes by itself when no acknowledgement came.
TEST(CloseHandshake, RealWatchdogThread) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool ack;
  };
  for (const auto& c : {Case{"no acknowledgement", false}, Case{"acknowledged", true}}) {
    auto hs = std::make_unique<CloseHandshake>();
    auto window = std::make_shared<FakeWindow>();
    const auto start = Clock::now();
    WindowEvent ev(Kind::kCloseRequested);
    hs->on_window_event(window, ev);
    ASSERT_TRUE(ev.close_prevented()) << c.name;
    if (c.ack) hs->acknowledge();

    // Wait well past the watchdog's delay for it to have acted.
    const auto deadline = start + std::chrono::seconds(5);
    while (window->closes == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (c.ack && Clock::now() - start > std::chrono::milliseconds(2500)) break;
    }
    if (c.ack) {
      EXPECT_EQ(window->closes, 0) << c.name;
      EXPECT_FALSE(hs->force_close_set()) << c.name;
    } else {
      ASSERT_EQ(window->closes, 1) << c.name;
      EXPECT_GE(Clock::now() - start, qiron_lib::kCloseWatchdogDelay) << c.name;
      EXPECT_TRUE(hs->force_close_set()) << c.name;
    }
    // The handshake must outlive its watchdog; this one has woken by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace
