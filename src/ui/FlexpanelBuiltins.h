// The flexpanel_* builtins: nodes and trees, names, data, measure methods,
// layout, rounding, and every style setter and getter.
#pragma once

void Flexpanel_RegisterBuiltins();
