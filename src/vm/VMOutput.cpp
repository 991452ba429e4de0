#include "vm/VMOutput.h"

#include <cstring>

#include "core/DebugOutput.h"

namespace {
std::string* g_mainCapture = nullptr;
std::string* g_debugCapture = nullptr;

// Hands the text to the channel in pieces that fit its message buffer, so
// that long reports arrive whole.
void Write(OutputChannel& channel, const char* text) {
    constexpr size_t kPiece = DEBUGOUTPUT_MESSAGE_BUFFER - 1;
    size_t left = std::strlen(text);
    while (left > 0) {
        const int n = static_cast<int>(left < kPiece ? left : kPiece);
        channel.Printf("%.*s", n, text);
        text += n;
        left -= static_cast<size_t>(n);
    }
}
}  // namespace

void VMOutput_Main(const char* text) {
    if (!text) return;
    Write(g_OutputChannel, text);
    if (g_mainCapture) g_mainCapture->append(text);
}

void VMOutput_Debug(const char* text) {
    if (!text) return;
    Write(g_DebugOutputChannel, text);
    if (g_debugCapture) g_debugCapture->append(text);
}

void VMOutput_SetCapture(std::string* mainText, std::string* debugText) {
    g_mainCapture = mainText;
    g_debugCapture = debugText;
}
