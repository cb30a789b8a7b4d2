// Finding the elements of a JSON array text without parsing them.
//
// A whole-list write hands in one array of many large objects. Parsing it
// as one document would build a tree far bigger than the text, so callers
// find where each element lies first and parse the elements one by one.
// This scan is the cheap half of that: it follows strings and brackets
// sixty-four bytes at a time and checks only the array's own frame.
#pragma once

#include <string_view>

#include "syntax.h"

namespace qiron_lib::json {

// The elements of the array that `text` holds, JSON white space around it,
// as byte ranges without their surrounding white space, in order; appended
// to `out`. False when the frame is wrong: something other than JSON white
// space around the array, an empty element (a comma too many), unbalanced
// brackets, a string left open, or a frame that does not close with `]`.
//
// Only the frame is checked: an element may still be no JSON value at all
// ("1 2", "{]"). A text is a valid array exactly when this answers true and
// every range parses as one value. On false the ranges found so far are
// meaningless, and check_array_document says what is wrong.
bool split_array(std::string_view text, Spans& out);

}  // namespace qiron_lib::json
