// Watch expressions and breakpoint conditions sent by the editor as code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/RValue.h"

class DebugReplyBuffer;
class DebugRequestReader;

struct DebugSnippet {
    std::string name;
    std::vector<uint8_t> code;         // patched bytecode
    std::vector<std::string> strings;  // the snippet's own texts (push.ds)
    bool unknownName = false;          // a variable or function this game does not know
    std::string problem;               // why the snippet cannot run ("" when it can)
};

// Reads one snippet and patches it. False when the request ends early (the
// reader is then failed); a snippet whose places or strings do not fit its
// code is read whole and marked with a problem.
bool Debug_ReadSnippet(DebugRequestReader& request, bool condition, DebugSnippet& out);
// Checks and runs a snippet in the watch context. False when it could not
// run or raised a script error (result unset then).
bool Debug_EvaluateCode(const DebugSnippet& snippet, RValue* result);
// Command 10.
bool Debug_EvaluateWatches(DebugReplyBuffer& reply, DebugRequestReader& request);
