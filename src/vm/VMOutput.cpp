#include "vm/VMOutput.h"

#include <cstdio>

namespace {
std::string* g_mainCapture = nullptr;
std::string* g_debugCapture = nullptr;
}  // namespace

void VMOutput_Main(const char* text) {
    if (!text) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
    if (g_mainCapture) g_mainCapture->append(text);
}

void VMOutput_Debug(const char* text) {
    if (!text) return;
    std::fputs(text, stderr);
    if (g_debugCapture) g_debugCapture->append(text);
}

void VMOutput_SetCapture(std::string* mainText, std::string* debugText) {
    g_mainCapture = mainText;
    g_debugCapture = debugText;
}
