// Minidump names: one separator between folder and GUID, and a folder too
// long for the name gives no name rather than a cut one.
#include <gtest/gtest.h>

#include <string>

#include "platform/Process.h"

namespace {

TEST(MinidumpName, SeparatorAndBound) {
    const std::wstring guid = L"0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(Crash_DumpName(L"C:\\dumps\\", guid), L"C:\\dumps\\" + guid + L".dmp");
    EXPECT_EQ(Crash_DumpName(L"C:\\dumps/", guid), L"C:\\dumps/" + guid + L".dmp");
    EXPECT_EQ(Crash_DumpName(L"C:\\dumps", guid), L"C:\\dumps\\" + guid + L".dmp");
    EXPECT_EQ(Crash_DumpName(L"C:\\" + std::wstring(250, L'd'), guid), L"");
    EXPECT_FALSE(Crash_DumpName(L"C:\\" + std::wstring(200, L'd'), guid).empty());
}

}  // namespace
