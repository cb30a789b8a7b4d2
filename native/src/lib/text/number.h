// Reading decimal numbers from text, the same whatever the process locale
// says (the window toolkit sets it from the environment, and a comma
// decimal point would misread every number).
#pragma once

#include <optional>
#include <string_view>

namespace qiron_lib::text {

// The double nearest to `text` when the whole of it is a decimal number:
// an optional sign, digits with an optional point (digits on at least one
// side of it), an optional exponent (`e` or `E`, an optional sign, digits).
// Beyond the largest double it reads as an infinity of its sign, below the
// smallest as a zero of its sign. Anything else (hexadecimal, "inf", "nan",
// white space, a trailing character) is refused.
std::optional<double> read_decimal(std::string_view text);

}  // namespace qiron_lib::text
