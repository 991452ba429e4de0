// Shared helpers for the Windows platform tests: readable HRESULT failures,
// test device creation and HLSL compilation.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <string>

using Microsoft::WRL::ComPtr;

// "D3D11CreateDevice failed with HRESULT 0x887A0004" from the call text and
// its result.
std::string hrFailure(const char* call, HRESULT hr);

// Fails the current test (and returns from it) when a call returns a failure
// HRESULT, naming the call and the HRESULT in hex.
#define ASSERT_HR(expr)                                         \
  do {                                                          \
    const HRESULT assertHr_ = (expr);                           \
    ASSERT_TRUE(SUCCEEDED(assertHr_)) << hrFailure(#expr, assertHr_); \
  } while (0)

struct TestDevice {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  D3D_DRIVER_TYPE driverType = D3D_DRIVER_TYPE_UNKNOWN;
  D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_9_1;
};

const char* driverTypeName(D3D_DRIVER_TYPE type);
const char* featureLevelName(D3D_FEATURE_LEVEL level);

// Creates a device on the hardware driver, or on WARP when that fails; the
// failure text names every call that failed and its HRESULT.
::testing::AssertionResult createTestDevice(TestDevice& out);

// Compiles HLSL source; on failure the text holds the HRESULT and the
// compiler's messages.
::testing::AssertionResult compileHlsl(const char* source, const char* entry, const char* target,
                                       ComPtr<ID3DBlob>& bytecode);
