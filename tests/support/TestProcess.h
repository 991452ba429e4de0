// Programs run by tests on the test host.
#pragma once

#include <string>

namespace vtest {

// Runs a shell command and returns what it wrote to standard output; its
// exit status (-1 when it did not exit normally or could not start) goes to
// `status` when given.
std::string RunCommand(const std::string& command, int* status = nullptr);

}  // namespace vtest
