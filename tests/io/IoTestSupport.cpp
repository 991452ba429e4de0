/*
 * Gives each file and buffer test a fresh script state and takes it down afterwards. SetUp routes
 * raised errors into IoTest::raised and turns on debug capture, which Output reads back; TearDown
 * frees the tables and resets the services. CallBuiltin runs builtins through the function table
 * that SetUp fills.
 */
#include "IoTestSupport.h"

#include "ScriptState.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <filesystem>

#include "core/DebugOutput.h"
#include "io/FileArea.h"
#include "io/buffer/BufferTable.h"
#include "platform/Dialog.h"
#include "platform/Thread.h"
#include "vm/ArgReaders.h"
#include "vm/FrameArena.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

std::vector<std::string> IoTest::raised;

namespace {
// Records and returns, so code continues after raising an error.
void RecordRaised(const ScriptErrorInfo& info) { IoTest::raised.push_back(info.message); }
}  // namespace

void IoTest::SetUp() {
    vtest::ResetScriptState(RecordRaised);
    raised.clear();
    DebugOutput_ResetSinks();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    Buffer_FreeTable();
    BufferGraphicsHooks_Reset();
    FileArea_Reset();
    Buffer_RegisterBuiltins();
}

void IoTest::TearDown() {
    Buffer_FreeTable();
    FileArea_Reset();
    FrameArena_EndFrame();
    Function_FreeTable();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
    VMServices_Reset();
    Error_ResetState();
    DebugOutput_ResetSinks();
}

std::string IoTest::Output() const { return DebugOutput_CapturedText(); }

void CallBuiltin(const char* name, RValue& result, std::vector<RValue> args) {
    int32_t index = -1;
    // On failure this returns from the helper only, leaving result untouched.
    ASSERT_TRUE(Function_Find(name, &index)) << name;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    CurrentBuiltinScope scope(entry);
    entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
}

TempFolder::TempFolder() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "vorrel-io-%08x", static_cast<unsigned>(rd()));
        std::filesystem::path p = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        // Returns false if the folder already exists, so an existing one is never adopted and
        // another random name is tried.
        if (std::filesystem::create_directory(p, ec)) {
            m_path = p.string();
            return;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code form reports failure without throwing from the destructor.
    std::filesystem::remove_all(m_path, ec);
}
