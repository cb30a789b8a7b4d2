// The decoding texts that the page sees when an argument does not decode.
//
// They keep the wording of a serde-style decoder, which the page and its
// tests know: "invalid type: {found}, expected {expected}", "missing field
// `{}`", "invalid length {}, expected {}", and the dispatcher's own frame
// "invalid args `{}` for command `{}`: {}". Everything that writes one of
// them goes through this file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace qiron_lib::json {

// How a decoder names a JSON value it did not expect: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
// What the decoders of command arguments expected, as the templates name it.
inline constexpr std::string_view kExpectedSequence = "a sequence";
inline constexpr std::string_view kExpectedString = "a string";
inline constexpr std::string_view kExpectedKvEntry = "struct KvEntry";
inline constexpr std::string_view kExpectedKvEntryPair = "struct KvEntry with 2 elements";
inline constexpr std::string_view kExpectedFewerElements = "fewer elements in array";

std::string describe_unexpected(simdjson::dom::element value);

std::string invalid_type(simdjson::dom::element found, std::string_view expected);
std::string missing_field(std::string_view field);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_required_key(std::string_view command, std::string_view key);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace qiron_lib::json
