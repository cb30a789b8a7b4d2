// The argument object of one command call, and taking its members.
//
// The dispatcher parses the object once, then takes each argument by its
// exact key in the command table's order; the first that is missing or does
// not decode ends the call with the "invalid args" refusal, which names that
// argument.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "../result.h"

namespace qiron_lib::json {

// `member` (an optional member as taken below) with an absent member refused
// as missing: "invalid args `key` for command `command`: command {} missing
// required key {}".
Result<simdjson::dom::element> require_member(Result<std::optional<simdjson::dom::element>> member,
                                              std::string_view command, std::string_view key);

class Args {
 public:
  // Parses the argument object. Empty text or a JSON value that is not an
  // object give an object without members: commands without arguments never
  // look, and every argument then reads as missing. When one member's value
  // does not decode (a lone surrogate in a text, bytes that are not UTF-8),
  // only that member is refused, with the decoder's reason; the others read
  // as they are. A text whose object structure itself is broken is kept as
  // one decoding failure that every member reports.
  static Args parse(std::string_view json_text);
  // Same, but reads `json_text` in place when its spare capacity covers the
  // parser's padding (no copy of a large argument object).
  static Args parse(const std::string& json_text);
  static Args parse(const char* json_text) { return parse(std::string_view(json_text)); }

  // The member `key`, if present and decodable.
  bool find(std::string_view key, simdjson::dom::element& out) const;

  // The member `key`: nothing when it is absent, or the full refusal text
  // "invalid args `key` for command `command`: reason" when it does not
  // decode.
  Result<std::optional<simdjson::dom::element>> optional(std::string_view command,
                                                         std::string_view key) const;
  // Same, but an absent member is refused as missing.
  Result<simdjson::dom::element> required(std::string_view command, std::string_view key) const;

  // A text argument: the string itself, or the full refusal text.
  Result<std::string_view> text(std::string_view command, std::string_view key) const;

  // Why the object as a whole does not decode, when no member can be
  // blamed; SUCCESS otherwise.
  simdjson::error_code whole_fault() const {
    return members_judged_ ? simdjson::SUCCESS : parse_error_;
  }

 private:
  static Args parse_bytes(const char* data, std::size_t size, bool copy);
  // After a failed parse: the members judged one by one (see parse).
  void judge_members(std::string_view text);
  simdjson::error_code fault_of(std::string_view key) const;

  std::shared_ptr<simdjson::dom::parser> parser_;
  simdjson::dom::object object_;
  bool has_object_ = false;
  simdjson::error_code parse_error_ = simdjson::SUCCESS;
  // Set when the parse failed only because of single members: these, with
  // the reason each does not decode.
  bool members_judged_ = false;
  std::vector<std::pair<std::string, simdjson::error_code>> faults_;
};

}  // namespace qiron_lib::json
