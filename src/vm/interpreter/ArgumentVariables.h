// The builtin variables through which scripts read their call's arguments.
#pragma once

// Registers `argument`, `argument0` ... `argument15` (in that order, as the
// interpreter expects) and `argument_count` as global builtin variables.
// Nothing when they are registered already.
void VM_RegisterArgumentVariables();
