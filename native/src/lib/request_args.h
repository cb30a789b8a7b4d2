// The argument object of one request as command bodies read it.
//
// The page may carry one large text member beside the object's JSON text
// (Request::detached); RequestArgs answers for that member exactly as if it
// had been inside the object, so every command and every refusal text is the
// same whichever way the text travelled. Borrowed views point into the
// request, which must outlive this object.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <simdjson.h>

#include "../host/host.h"
#include "json/args.h"
#include "result.h"

namespace qiron_lib {

class RequestArgs {
 public:
  explicit RequestArgs(const qiron_host::Request& request);
  RequestArgs(const RequestArgs&) = delete;
  RequestArgs& operator=(const RequestArgs&) = delete;

  // The member `key`, if present and decodable. For the detached member the
  // element is made on demand (no command reads a large text this way).
  bool find(std::string_view key, simdjson::dom::element& out) const;

  // As json::Args: the member, nothing when absent, or the full refusal
  // text "invalid args `key` for command `command`: reason".
  Result<std::optional<simdjson::dom::element>> optional(std::string_view command,
                                                         std::string_view key) const;
  Result<simdjson::dom::element> required(std::string_view command, std::string_view key) const;

  // A text argument: the string itself, or the full refusal text.
  Result<std::string_view> text(std::string_view command, std::string_view key) const;

 private:
  bool is_detached(std::string_view key) const { return detached_ && detached_->key == key; }

  json::Args args_;
  const qiron_host::DetachedText* detached_ = nullptr;
  // Why the detached member does not decode, when it does not: the object
  // beside it is no object at all, or the member's text is not UTF-8.
  simdjson::error_code fault_ = simdjson::SUCCESS;
  mutable std::unique_ptr<simdjson::dom::parser> side_parser_;
};

}  // namespace qiron_lib
