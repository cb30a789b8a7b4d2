// Page JSON whose strings hold half of a surrogate pair.
//
// JavaScript strings may hold a lone surrogate (a text cut inside an emoji,
// say), and JSON.stringify writes it as a lone escape such as "\ud83d". The
// fast parser refuses such a text outright, which would let one value shut
// every later save out. The store reads it the way ill-formed text decodes
// everywhere else in the core: the lone half becomes U+FFFD. Well-formed
// texts never reach the mending: it runs only after the fast parser refused.
#pragma once

#include <string>
#include <string_view>

#include <simdjson.h>

namespace qiron_lib::json {

// Copies `text` into `out` with every escape that names a surrogate without
// its other half rewritten as "\ufffd" (the same six bytes, so every offset
// stays where it was). False, and `out` untouched, when there is none.
bool mend_lone_surrogates(std::string_view text, std::string& out);

// parser.parse(text), except that lone surrogate escapes read as U+FFFD;
// `scratch` holds the mended copy when one is needed. The element lives in
// the parser, as parse's own does.
simdjson::error_code parse_mended(simdjson::dom::parser& parser, std::string_view text,
                                  std::string& scratch, simdjson::dom::element& out);

}  // namespace qiron_lib::json
