/*
 * Runs a shell command through popen and reads its output to the end before pclose collects the
 * exit status.
 */
#include "TestProcess.h"

#include <sys/wait.h>

#include <cstdio>

namespace vtest {

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    // Set first, so a failed popen leaves -1.
    if (status) *status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int raw = pclose(pipe);
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

}  // namespace vtest
