// Test host: the next game is a new pass of this process.
#include <filesystem>
#include <system_error>

#include "platform/GameChange.h"
#include "platform/Process.h"

namespace {
bool g_pending = false;
std::string g_directory;
std::vector<std::string> g_arguments;
}  // namespace

bool GameChange_Start(const std::string& workingDirectory, const std::vector<std::string>& arguments) {
    g_pending = true;
    g_directory = workingDirectory;
    g_arguments = arguments;
    return true;
}

bool GameChange_Pending() { return g_pending; }

bool GameChange_TakeRelaunch(std::string* commandLine) {
    if (!g_pending) return false;
    g_pending = false;
    std::error_code ignored;
    if (!g_directory.empty()) std::filesystem::current_path(g_directory, ignored);
    // The program path first, as the child process's command line has it:
    // the next game numbers its parameters the same on every platform.
    std::vector<std::string> line{Platform_GetModulePath()};
    line.insert(line.end(), g_arguments.begin(), g_arguments.end());
    *commandLine = GameChange_QuoteArguments(line);
    return true;
}

bool GameChange_InProcess() { return true; }
