#pragma once
// Set-up shared by the file and buffer tests: script services installed,
// raised errors collected, debug output captured, the buffer table empty.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RValue.h"

class IoTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Text captured on the debug channels since SetUp.
    std::string Output() const;

public:
    static std::vector<std::string> raised;
};

// A value that releases its payload.
struct Value {
    Value() : v(RValue_MakeUndefined()) {}
    explicit Value(const RValue& r) : v(r) {}
    explicit Value(const char* text) { RValue_InitString(&v, text); v.flags = 0; }
    ~Value() { RValue_Free(&v); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    RValue v;
};

// Calls a registered builtin by name with the given arguments.
void CallBuiltin(const char* name, RValue& result, std::vector<RValue> args);

// A fresh folder under the system temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
