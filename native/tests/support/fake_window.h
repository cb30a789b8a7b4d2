// A window for unit tests of logic that only queues requests on a window:
// it records close, destroy, emit, reload and ask calls (from any thread)
// and can be told to fail them with a text, as a window whose event loop
// has ended. A question's answer is kept for the test to give.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace qiron_test {

class FakeWindow : public qiron_host::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  qiron_host::Status close() override {
    ++closes;
    if (close_failure) return qiron_lib::err(*close_failure);
    return {};
  }
  qiron_host::Status destroy() override {
    ++destroys;
    if (destroy_failure) return qiron_lib::err(*destroy_failure);
    return {};
  }
  qiron_host::Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard<std::mutex> lock(mu_);
    emitted_.emplace_back(std::string(event), std::move(payload_json));
    if (emit_failure) return qiron_lib::err(*emit_failure);
    return {};
  }

  qiron_host::Status reload() override {
    ++reloads;
    if (reload_failure) return qiron_lib::err(*reload_failure);
    return {};
  }
  qiron_host::Status ask(qiron_host::Question question, std::function<void(bool)> answer) override {
    std::lock_guard<std::mutex> lock(mu_);
    questions_.push_back(std::move(question));
    answer_ = std::move(answer);
    return {};
  }
  // Answers the last question, as the trader would; false when none waits.
  bool answer(bool first) {
    std::function<void(bool)> fn;
    {
      std::lock_guard<std::mutex> lock(mu_);
      fn = std::exchange(answer_, nullptr);
    }
    if (!fn) return false;
    fn(first);
    return true;
  }
  std::vector<qiron_host::Question> questions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return questions_;
  }

  std::vector<std::pair<std::string, std::string>> emitted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return emitted_;
  }

  std::atomic<int> closes{0};
  std::atomic<int> destroys{0};
  std::atomic<int> reloads{0};
  // Set before the window is shared with another thread.
  std::optional<std::string> close_failure;
  std::optional<std::string> destroy_failure;
  std::optional<std::string> emit_failure;
  std::optional<std::string> reload_failure;

 private:
  std::string label_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> emitted_;
  std::vector<qiron_host::Question> questions_;
  std::function<void(bool)> answer_;
};

}  // namespace qiron_test
