// The reporter of failed device calls and the device's capability queries.
#include <cstdio>

#include "host/NullFixture.h"
#include "platform/Dialog.h"

namespace {

using DeviceTest = NullGraphicsTest;

// Only failure codes, those with the top bit set, open a message box. The report keeps the file
// name after the last slash or backslash and drops the directories.
TEST_F(DeviceTest, FailedCallReportNamesTheCallTheLineAndTheFileOnly) {
    PlatformDialog_ResetScript();
    const size_t before = PlatformDialog_MessageBoxCount();
    D3D_CheckResult(GPU_OK, "GR_D3D_Device->CreateBuffer", "/src/graphics/Batch.cpp", 12);
    D3D_CheckResult(1, "GR_D3D_Device->CreateBuffer", "/src/graphics/Batch.cpp", 12);  // a success code
    EXPECT_EQ(PlatformDialog_MessageBoxCount(), before);
    // The device supplies the text that follows the code. When it is empty, as in the last call,
    // the dash and the text are left out.
    dev->resultMessage = "Unspecified error";
    D3D_CheckResult(GPU_E_FAIL, "GR_D3D_Device->CreateBuffer", "C:\\src\\graphics\\Batch.cpp", 12);
    dev->resultMessage.clear();
    ASSERT_EQ(PlatformDialog_MessageBoxCount(), before + 1);
    EXPECT_EQ(PlatformDialog_LastMessageBoxText(),
              "Win32 function failed: HRESULT: 0x80004005 - Unspecified error\n\n"
              "Call: GR_D3D_Device->CreateBuffer at line 12 in file Batch.cpp");
    D3D_CheckResult(GPU_E_OUTOFMEMORY, "", "a/b/Frame.cpp", 7);
    EXPECT_EQ(PlatformDialog_LastMessageBoxText(),
              "Win32 function failed: HRESULT: 0x8007000e\n\nCall:  at line 7 in file Frame.cpp");
}

// The reason decides the channel: 0x887a0005 goes to the debug output alone, while 0x887a0007
// opens a message box.
TEST_F(DeviceTest, RemovedDeviceIsReportedOnceAndARemovedReasonOnlyOnTheDiagnosticChannel) {
    PlatformDialog_ResetScript();
    dev->removedReason = GPU_DXGI_DEVICE_REMOVED;
    D3D_CheckResult(GPU_DXGI_DEVICE_REMOVED, "", "Frame.cpp", 1);
    EXPECT_EQ(PlatformDialog_MessageBoxCount(), 0u);
    EXPECT_NE(Output().find("Device lost - reason: 0x887a0005"), std::string::npos);
    // Silent until the next device creation.
    D3D_CheckResult(GPU_E_FAIL, "GR_D3D_Device->CreateBuffer", "Batch.cpp", 2);
    EXPECT_EQ(PlatformDialog_MessageBoxCount(), 0u);
    dev->removedReason = GPU_DXGI_DEVICE_RESET;
    // Cleared by hand in place of a new device creation; while it is set, further failures stay
    // silent.
    g_Device.deviceLostReported = false;
    D3D_CheckResult(GPU_DXGI_DEVICE_REMOVED, "", "Frame.cpp", 1);
    EXPECT_EQ(PlatformDialog_MessageBoxCount(), 1u);
    EXPECT_NE(PlatformDialog_LastMessageBoxText().find("\nDevice lost - reason: 0x887a0007\n"), std::string::npos);
    dev->removedReason = GPU_OK;
}

// Bit n stands for n samples. Colour gives 0x114 (2, 4 and 8), depth 0x14 (2 and 4), and their
// common bits are 0x14, so 8 samples drop out.
TEST_F(DeviceTest, MultisampleMaskNeedsColourAndDepthSupport) {
    dev->colourSamples = (1u << 2) | (1u << 4) | (1u << 8);
    dev->depthSamples = (1u << 2) | (1u << 4);
    // The capabilities are read when the device is initialised, so it has to be shut down and
    // started again to see the new values.
    Graphics_Shutdown();
    dev->ReleaseDevice();
    ASSERT_TRUE(Graphics_InitDevice(nullptr, kWidth, kHeight, 0));
    EXPECT_EQ(g_Device.multisampleMask, (1u << 2) | (1u << 4));
    dev->colourSamples = dev->depthSamples = 1u << 4;
}

TEST_F(DeviceTest, MaximumTextureSizeFollowsTheFeatureLevel) {
    const int32_t cases[][2] = {{0xb100, 16384}, {0xb000, 16384}, {0xa100, 8192}, {0xa000, 8192},
                                {0x9300, 4096},  {0x9200, 2048},  {0x9100, 2048}};
    for (const auto& c : cases) {
        Graphics_Shutdown();
        dev->ReleaseDevice();
        dev->featureLevel = c[0];
        ASSERT_TRUE(Graphics_InitDevice(nullptr, kWidth, kHeight, 0));
        EXPECT_EQ(g_Device.maxTextureSize, c[1]) << std::hex << c[0];
    }
    // Put back to the highest level of the table for the tests that follow.
    dev->featureLevel = 0xb100;
}

}  // namespace
