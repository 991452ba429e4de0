#pragma once
// Shared set-up of the script-layer tests: services installed, the test
// thread marked as the main thread, dialogs scripted, every table empty.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RValue.h"
#include "vm/VMServices.h"

class VmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Routes runtime errors to `raised` (as the exception machinery would
    // receive them) instead of the dialog path.
    void CaptureRaisedErrors();

    std::string mainOutput;
    std::string debugOutput;

public:
    static std::vector<std::string> raised;
    static std::vector<ScriptErrorInfo> raisedInfo;
    static std::vector<std::string> raisedStacks;
};

// A string value that owns its copy of the text.
struct StringValue {
    explicit StringValue(const char* text) { RValue_InitString(&value, text); value.flags = 0; }
    ~StringValue() { RValue_Free(&value); }
    StringValue(const StringValue&) = delete;
    StringValue& operator=(const StringValue&) = delete;
    RValue value;
};
