// Test host: the next game is a new pass of this process.
#include <filesystem>
#include <system_error>

#include "platform/GameChange.h"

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
    *commandLine = GameChange_QuoteArguments(g_arguments);
    return true;
}

bool GameChange_InProcess() { return true; }
