// Numbers as every PDF writer here spells them. Built on std::to_chars, which
// ignores the process locale: the toolkit sets the user's locale, and under
// de_DE printf would write "0,5" into a content stream.
#pragma once

#include <string>

namespace pdf::numfmt {

// Fixed-point with exactly `digits` decimals, correctly rounded from the
// exact binary value (0.0625 at 3 digits is "0.062"); never an exponent.
std::string fixed(double value, int digits);

// The shortest fixed-point text that reads back as the same 32-bit float:
// 0.9f gives "0.9", 45.0f gives "45", 1e-7f gives "0.0000001".
std::string shortest(float value);

}  // namespace pdf::numfmt
