// A window for unit tests of logic that only queues requests on a window:
// it records close, destroy and emit calls (from any thread) and can be
// told to fail them with a text, as a window whose event loop has ended.
#pragma once

#include <atomic>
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

  std::vector<std::pair<std::string, std::string>> emitted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return emitted_;
  }

  std::atomic<int> closes{0};
  std::atomic<int> destroys{0};
  // Set before the window is shared with another thread.
  std::optional<std::string> close_failure;
  std::optional<std::string> destroy_failure;
  std::optional<std::string> emit_failure;

 private:
  std::string label_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> emitted_;
};

}  // namespace qiron_test
