#pragma once
// The machine's identifier: Windows' machine GUID, the test host's
// /etc/machine-id. Used to tie saved texts to the machine that wrote them.

#include <string>

// The identifier text, or "NOT SUPPORTED" when it cannot be read.
std::string Platform_GetMachineGuid();
