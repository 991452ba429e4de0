// The Direct3D 11 device behind the graphics code's device interface, with
// a failure-injection switch that tests use to drive each failure path.
#pragma once

#include <cstdint>

#include "graphics/GpuDevice.h"

// The next `times` checked calls whose call text equals `callText` (such as
// "GR_D3D_Device->CreateBuffer", "D3D11CreateDevice", "CreateSwapChain",
// "Present") fail with `result` without reaching Direct3D. An empty text
// clears every injection.
void D3D11Device_InjectFailure(const char* callText, int32_t result, int32_t times = 1);
// How many injected failures were taken (tests check that a path ran).
int32_t D3D11Device_InjectedFailuresTaken();
// Native pointers for tests: the device, the immediate context and the
// depth-stencil texture that goes with a render target.
void* D3D11Device_Native();
void* D3D11Device_Context();
// Size of the swap chain's back buffer (0 x 0 without one).
void D3D11Device_BackBufferSize(int32_t* width, int32_t* height);
