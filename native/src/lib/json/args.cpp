// Argument objects; see args.h.
//
// The fast parser says only that a text is bad, not where. A refusal must
// name the argument at fault (a lone surrogate in `value` is no fault of
// `key`), so on the failure path alone the object is cut into its members
// by a small scan and each member's value is parsed by itself; the members
// that decode make up the object the arguments are then taken from.
#include "args.h"

#include "decode_errors.h"
#include "escapes.h"
#include "syntax.h"

namespace qiron_lib::json {
namespace {

struct MemberSpan {
  std::string_view key;    // the key's JSON string, quotes included
  std::string_view value;  // the value's JSON text
};

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_json_space(s[i])) ++i;
  return i;
}

// The end of the value that starts at s[i]: the first ',' or closing
// bracket outside strings and nested containers; npos when the text ends
// first. What lies inside is the value parser's business.
std::size_t skip_value(std::string_view s, std::size_t i) {
  std::size_t depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = skip_string(s, i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

std::string_view trim_space(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_json_space(s[b])) ++b;
  while (e > b && is_json_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The members of the object `s`, or false when its structure (braces,
// quotes around keys, colons, commas) is broken.
bool split_members(std::string_view s, std::vector<MemberSpan>& out) {
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return false;
  i = skip_space(s, i + 1);
  if (i < s.size() && s[i] == '}') return skip_space(s, i + 1) == s.size();
  for (;;) {
    if (i >= s.size() || s[i] != '"') return false;
    const std::size_t key_end = skip_string(s, i);
    if (key_end == std::string_view::npos) return false;
    MemberSpan m;
    m.key = s.substr(i, key_end - i);
    i = skip_space(s, key_end);
    if (i >= s.size() || s[i] != ':') return false;
    const std::size_t value_begin = i + 1;
    i = skip_value(s, value_begin);
    if (i == std::string_view::npos) return false;
    m.value = trim_space(s.substr(value_begin, i - value_begin));
    if (m.value.empty()) return false;
    out.push_back(m);
    if (s[i] == '}') return skip_space(s, i + 1) == s.size();
    if (s[i] != ',') return false;
    i = skip_space(s, i + 1);
  }
}

}  // namespace

Args Args::parse(std::string_view json_text) {
  return parse_bytes(json_text.data(), json_text.size(), true);
}

Args Args::parse(const std::string& json_text) {
  const bool padded = json_text.capacity() - json_text.size() >= simdjson::SIMDJSON_PADDING;
  return parse_bytes(json_text.data(), json_text.size(), !padded);
}

Args Args::parse_bytes(const char* data, std::size_t size, bool copy) {
  Args args;
  if (size == 0) return args;
  args.parser_ = std::make_shared<simdjson::dom::parser>();
  simdjson::dom::element root;
  args.parse_error_ = args.parser_->parse(data, size, copy).get(root);
  std::string mended;
  if (args.parse_error_ != simdjson::SUCCESS && mend_lone_surrogates({data, size}, mended)) {
    // Half a surrogate pair in a text the page sent reads as U+FFFD.
    args.parse_error_ = args.parser_->parse(mended).get(root);
  }
  if (args.parse_error_ != simdjson::SUCCESS) {
    args.judge_members(std::string_view(data, size));
    return args;
  }
  if (root.get_object().get(args.object_) == simdjson::SUCCESS) args.has_object_ = true;
  return args;
}

void Args::judge_members(std::string_view text) {
  std::vector<MemberSpan> members;
  if (!split_members(text, members)) return;
  simdjson::dom::parser check;
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, simdjson::error_code>> faults;
  std::string decodable = "{";
  for (const MemberSpan& m : members) {
    simdjson::dom::element key, value;
    std::string_view key_text;
    // A key that does not decode cannot be told apart from the key of an
    // argument: the object stays one failure.
    if (check.parse(m.key.data(), m.key.size()).get(key) != simdjson::SUCCESS ||
        key.get_string().get(key_text) != simdjson::SUCCESS) {
      return;
    }
    std::string name(key_text);
    bool seen = false;
    for (const auto& k : keys) seen = seen || k == name;
    if (seen) continue;  // the first member of a key wins, as in find
    keys.push_back(name);
    if (auto e = check.parse(m.value.data(), m.value.size()).get(value); e != simdjson::SUCCESS) {
      faults.emplace_back(std::move(name), e);
      continue;
    }
    if (decodable.size() > 1) decodable.push_back(',');
    decodable.append(m.key).push_back(':');
    decodable.append(m.value);
  }
  decodable.push_back('}');
  simdjson::dom::element root;
  if (parser_->parse(decodable).get(root) != simdjson::SUCCESS ||
      root.get_object().get(object_) != simdjson::SUCCESS) {
    return;
  }
  has_object_ = true;
  members_judged_ = true;
  faults_ = std::move(faults);
}

simdjson::error_code Args::fault_of(std::string_view key) const {
  if (!members_judged_) return parse_error_;
  for (const auto& [name, e] : faults_) {
    if (name == key) return e;
  }
  return simdjson::SUCCESS;
}

bool Args::find(std::string_view key, simdjson::dom::element& out) const {
  if (!has_object_ || fault_of(key) != simdjson::SUCCESS) return false;
  // Exact, case-sensitive lookup; the first member of that key wins.
  for (auto field : object_) {
    if (field.key == key) {
      out = field.value;
      return true;
    }
  }
  return false;
}

Result<std::optional<simdjson::dom::element>> Args::optional(std::string_view command,
                                                             std::string_view key) const {
  if (auto e = fault_of(key); e != simdjson::SUCCESS) {
    return err(invalid_args(key, command, simdjson::error_message(e)));
  }
  simdjson::dom::element value;
  if (!find(key, value)) return std::optional<simdjson::dom::element>();
  return std::optional<simdjson::dom::element>(value);
}

Result<simdjson::dom::element> require_member(Result<std::optional<simdjson::dom::element>> member,
                                              std::string_view command, std::string_view key) {
  if (!member) return std::move(member).take_error();
  if (!*member) return err(invalid_args(key, command, missing_required_key(command, key)));
  return **member;
}

Result<simdjson::dom::element> Args::required(std::string_view command, std::string_view key) const {
  return require_member(optional(command, key), command, key);
}

Result<std::string_view> Args::text(std::string_view command, std::string_view key) const {
  auto value = required(command, key);
  if (!value) return std::move(value).take_error();
  std::string_view s;
  if (value->get_string().get(s) != simdjson::SUCCESS) {
    return err(invalid_args(key, command, invalid_type(*value, kExpectedString)));
  }
  return s;
}

}  // namespace qiron_lib::json
