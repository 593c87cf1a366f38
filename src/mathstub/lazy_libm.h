// The maths functions of libm that SQLite's SQL functions (sqrt, pow, the
// trigonometric and hyperbolic ones, ln, exp, trunc, mod) call, and the two
// rounding-mode functions of the C++ runtime's number conversions, defined
// here so that the program does not need libm at start-up: each is looked
// up in libm.so.6 on its first call. talvex's own SQL uses none of them;
// they stay correct for any statement that does.
#pragma once

namespace talvex::mathstub {

// Whether libm has been loaded, which happens on the first call of one of
// the functions. For tests.
bool LibmLoaded();

}  // namespace talvex::mathstub
