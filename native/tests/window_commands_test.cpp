// The window command rows through the real dispatcher: qiron_open_url's
// argument and refusal texts, and the close commands on the process's one
// handshake (whose flags live for the whole test process, so the steps run
// in one test, in order).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lib/close_handshake.h"
#include "lib/commands.h"
#include "support/bridge_fixture.h"
#include "support/fake_window.h"

namespace {

using qiron_test::FakeWindow;

using Answer = qiron_test::Outcome;

Answer call(const std::string& command, const std::string& args_json,
            std::shared_ptr<qiron_host::Window> window) {
  return qiron_test::call_command(command, args_json, std::move(window));
}

TEST(WindowCommands, OpenUrlRefusals) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "invalid args `url` for command `qiron_open_url`: command qiron_open_url missing required key url"},
      {R"({"URL":"http://x"})", "invalid args `url` for command `qiron_open_url`: command qiron_open_url missing required key url"},
      {R"({"url":"  "})", "empty url"},
      {R"({"url":"mailto:a@b"})", "only http/https urls are allowed"},
      {R"({"url":"http:/x"})", "only http/https urls are allowed"},
      {R"({"url":"http://a\"b"})", "invalid url characters"},
      {R"({"url":"http://a\nb"})", "invalid url characters"},
  };
  for (const auto& c : cases) {
    const Answer a = call("qiron_open_url", c.args, std::make_shared<FakeWindow>());
    ASSERT_TRUE(a.handled) << c.args;
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.payload, c.error) << c.args;
  }
  const Answer typed = call("qiron_open_url", R"({"url":5})", std::make_shared<FakeWindow>());
  EXPECT_FALSE(typed.ok);
  EXPECT_EQ(typed.payload.rfind("invalid args `url` for command `qiron_open_url`: invalid type: ", 0), 0u)
      << typed.payload;
}

TEST(WindowCommands, CloseCommandsDriveTheProcessHandshake) {
  auto& hs = qiron_lib::process_close_handshake();
  auto window = std::make_shared<FakeWindow>();
  ASSERT_FALSE(hs.force_close_set());

  // An acknowledgement of nothing only sets the flag; any arguments do.
  Answer a = call("qiron_close_ack", "[1,2]", window);
  ASSERT_TRUE(a.handled);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "null");
  EXPECT_TRUE(hs.close_ack_set());

  // Neither close nor destroy can be queued: the error names both, the
  // force flag is cleared again.
  window->close_failure = "event loop ended";
  window->destroy_failure = "event loop ended too";
  a = call("qiron_force_close", "{}", window);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "close failed: event loop ended; destroy failed: event loop ended too");
  EXPECT_FALSE(hs.force_close_set());
  EXPECT_TRUE(window->emitted().empty());

  EXPECT_EQ(window->closes, 1);
  EXPECT_EQ(window->destroys, 1);

  // So the next close request is held, through the hook start-up installs.
  window->close_failure.reset();
  window->destroy_failure.reset();
  qiron_host::WindowEvent ev(qiron_host::WindowEvent::Kind::kCloseRequested);
  qiron_lib::handle_close_requested(window, ev);
  EXPECT_TRUE(ev.close_prevented());
  EXPECT_FALSE(hs.close_ack_set());
  ASSERT_EQ(window->emitted().size(), 1u);
  EXPECT_EQ(window->emitted()[0].first, "qiron-app-close-requested");

  // The user confirms: the command replies null and queues the close.
  a = call("qiron_force_close", "", window);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "null");
  EXPECT_EQ(window->closes, 2);
  EXPECT_EQ(window->destroys, 1);
  EXPECT_TRUE(hs.force_close_set());
  qiron_host::WindowEvent queued(qiron_host::WindowEvent::Kind::kCloseRequested);
  qiron_lib::handle_close_requested(window, queued);
  EXPECT_FALSE(queued.close_prevented());

  // The watchdog of the held request wakes without an ack and queues one
  // more close; the flag stays set.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (window->closes < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(window->closes, 3);
  EXPECT_TRUE(hs.force_close_set());
}

}  // namespace
