// Strict JSON syntax checking that says what went wrong and where.
//
// The fast parser reports only that a text is bad, not where. These checks
// run on failure paths only: they walk the text once more, stop at the first
// fault and describe it ("expected `,` or `]` at line 3 column 14"). They
// accept exactly what the fast parser accepts for one value, with one
// exception the caller must handle: integers beyond the 64-bit range are
// valid JSON here (they are numbers like any other) while the fast parser
// refuses them; `big_integers` reports where they are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiron_lib::json {

// A value nested inside this many containers is refused, as the fast parser
// refuses it.
inline constexpr std::size_t kMaxNesting = 1024;

struct SyntaxError {
  std::size_t offset = 0;  // byte offset of the offending character (or the end)
  std::string what;        // e.g. "expected value"
};

// Byte ranges [first, second) of integer tokens outside the 64-bit range.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Checks text[begin, end) as exactly one JSON value, no white space around;
// what follows `end` only serves to name the place of a value cut short.
std::optional<SyntaxError> check_value(std::string_view text, std::size_t begin, std::size_t end,
                                       Spans* big_integers = nullptr);

// Checks the whole text as one JSON array, JSON white space around it. Each
// element is checked as a value of its own (nesting counts from it).
std::optional<SyntaxError> check_array_document(std::string_view text);

// The same check from the element that begins at `element` on, for a text
// whose part before it is known to be right: what check_array_document
// would say about that text, without walking its first part again.
std::optional<SyntaxError> check_array_rest(std::string_view text, std::size_t element);

// "{what} at line {line} column {column}": lines count from 1 at each line
// feed, columns count characters from 1.
std::string describe_at(std::string_view text, const SyntaxError& error);

// JSON white space: space, tab, line feed, carriage return.
inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One past the closing quote of the string that opens at text[i] (a quote),
// or npos when it never closes. Escapes are skipped, not checked: splitting
// a text into its values comes before judging them.
std::size_t skip_string(std::string_view text, std::size_t i);

}  // namespace qiron_lib::json
