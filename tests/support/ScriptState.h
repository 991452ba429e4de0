// A clean interpreter for a test: the vm's services installed and reset, no
// error pending, dialogs answered by script, this thread the main one, empty
// builtin and variable tables, and script errors handed to `raise`.
#pragma once

struct ScriptErrorInfo;

namespace vtest {

void ResetScriptState(void (*raise)(const ScriptErrorInfo& info));

}  // namespace vtest
