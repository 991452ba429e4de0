// Script builtins over arrays: element access, creation and editing, sorts,
// shuffles, per-element callbacks and the set operations.
#pragma once

void Library_RegisterArrayBuiltins();
