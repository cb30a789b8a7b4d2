// Canonical JSON output: compact, object members in ascending byte order at
// every level, only the escapes JSON requires, numbers in their shortest
// round-trip form.
//
// The appending writers add to a caller's buffer so large outputs grow one
// buffer; CanonicalWriter reuses one buffer of its own from value to value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace qiron_lib::json {

// Appends `text` as a JSON string literal (quotes included). Invalid UTF-8
// is written through byte for byte; callers hand in decoded text.
void append_string(std::string& out, std::string_view text);
void append_number(std::string& out, double value);
void append_number(std::string& out, int64_t value);
void append_number(std::string& out, uint64_t value);

// Writes canonical text, remembering the shapes of the objects it wrote: a
// list of records built by one program repeats a few shapes, and an object
// with the member names of one met shortly before, in the same order, needs
// no sorting. The text is the same whatever it remembers. Not for use by two
// threads at once; worth keeping for a whole list.
class CanonicalWriter {
 public:
  CanonicalWriter();
  ~CanonicalWriter();
  CanonicalWriter(const CanonicalWriter&) = delete;
  CanonicalWriter& operator=(const CanonicalWriter&) = delete;

  // The canonical form of a parsed value; valid until the next call.
  std::string_view write(simdjson::dom::element value);
  // The same, appended to `out`.
  void append(std::string& out, simdjson::dom::element value);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Appends the canonical form of a parsed value (with a writer of the
// calling thread's own).
void append_canonical(std::string& out, simdjson::dom::element value);

// True when `text` is exactly what append_canonical writes for the one JSON
// value it holds, so that a reader may pass it on unchanged. False when it is
// not, and also when this check cannot tell cheaply (a member name holding an
// escape, nesting deeper than kCanonicalCheckDepth): such texts must be
// parsed and written again. Never true for a text the parser refuses.
inline constexpr std::size_t kCanonicalCheckDepth = 64;
bool is_canonical(std::string_view text);

// is_canonical for a run of texts, remembering the skeletons of the last
// few it took (the text without its scalar values): a text that has the
// skeleton of one before it needs only its scalars checked. The answers
// are those of is_canonical. Not for use by two threads at once.
class CanonicalCheck {
 public:
  CanonicalCheck();
  ~CanonicalCheck();
  CanonicalCheck(const CanonicalCheck&) = delete;
  CanonicalCheck& operator=(const CanonicalCheck&) = delete;

  bool is_canonical(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Convenience: one string literal.
std::string quote(std::string_view text);

}  // namespace qiron_lib::json
