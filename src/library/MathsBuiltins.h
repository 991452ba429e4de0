// Script builtins of rounding, powers and logarithms, trigonometry in
// radians and degrees, aggregates over any number of arguments and the
// explicit conversions.
#pragma once

void Library_RegisterMathsBuiltins();
