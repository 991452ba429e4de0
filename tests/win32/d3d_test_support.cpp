/*
 * Turns Direct3D device creation and HLSL compilation into googletest results whose failure text
 * names the call and its HRESULT. Device creation tries driver types in turn and gathers the text
 * of each failed attempt, so a total failure reports every one. Compilation makes a single attempt
 * and appends the compiler's own messages. Both hand their product back through a reference
 * parameter, which callers may use after a success result.
 */
#include "d3d_test_support.h"

#include <cstdio>
#include <cstring>

std::string hrFailure(const char* call, HRESULT hr) {
  // Keep only the called function's name from the expression text.
  std::string name(call);
  // The cut at the first parenthesis comes before the search for the last arrow, so an arrow
  // inside the arguments is not taken for the callee. "dxgiDevice->GetAdapter(&adapter)" becomes
  // "dxgiDevice->GetAdapter", then "GetAdapter". A call through a dot keeps its object:
  // "gpu.device.As(&dxgiDevice)" gives "gpu.device.As".
  const size_t paren = name.find('(');
  if (paren != std::string::npos) name.resize(paren);
  const size_t arrow = name.rfind("->");
  if (arrow != std::string::npos) name.erase(0, arrow + 2);
  char code[32];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return name + " failed with HRESULT " + code;
}

const char* driverTypeName(D3D_DRIVER_TYPE type) {
  switch (type) {
    case D3D_DRIVER_TYPE_HARDWARE: return "hardware";
    case D3D_DRIVER_TYPE_WARP: return "WARP";
    case D3D_DRIVER_TYPE_REFERENCE: return "reference";
    case D3D_DRIVER_TYPE_SOFTWARE: return "software";
    default: return "unknown";
  }
}

const char* featureLevelName(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_11_1: return "11_1";
    case D3D_FEATURE_LEVEL_11_0: return "11_0";
    case D3D_FEATURE_LEVEL_10_1: return "10_1";
    case D3D_FEATURE_LEVEL_10_0: return "10_0";
    case D3D_FEATURE_LEVEL_9_3: return "9_3";
    case D3D_FEATURE_LEVEL_9_2: return "9_2";
    case D3D_FEATURE_LEVEL_9_1: return "9_1";
    default: return "other";
  }
}

::testing::AssertionResult createTestDevice(TestDevice& out) {
  // Order matters: D3D11CreateDevice takes the first level in the array that the driver supports.
  static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                             D3D_FEATURE_LEVEL_10_0};
  std::string failures;
  for (const D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    // Fresh pointers for each attempt: `out` is written after a success and keeps its old contents
    // when both drivers fail.
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    D3D_FEATURE_LEVEL level{};
    const HRESULT hr = D3D11CreateDevice(nullptr, type, nullptr, 0, levels,
                                         static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION,
                                         &device, &level, &context);
    if (SUCCEEDED(hr) && device && context) {
      out.device = device;
      out.context = context;
      out.driverType = type;
      out.featureLevel = level;
      // One line per process, from the first success. Later calls still fill `out` but print
      // nothing. A failed hardware attempt shows up in parentheses after the WARP line.
      static bool reported = false;
      if (!reported) {
        reported = true;
        std::printf("[ device   ] Direct3D 11 on the %s driver, feature level %s%s\n",
                    driverTypeName(type), featureLevelName(level),
                    failures.empty() ? "" : (" (" + failures + ")").c_str());
        std::fflush(stdout);
      }
      return ::testing::AssertionSuccess();
    }
    if (!failures.empty()) failures += "; ";
    failures += std::string("D3D11CreateDevice(") + driverTypeName(type) + ")";
    // The call and driver are already in the text, so hrFailure gets an empty name and its result
    // starts at the space before "failed".
    failures += SUCCEEDED(hr) ? std::string(" returned no device or context")
                              : hrFailure("", hr);
  }
  return ::testing::AssertionFailure() << "no Direct3D 11 device: " << failures;
}

::testing::AssertionResult compileHlsl(const char* source, const char* entry, const char* target,
                                       ComPtr<ID3DBlob>& bytecode) {
  ComPtr<ID3DBlob> errors;
  // The entry name is also passed as the source name, so the compiler's messages show it where a
  // file name would stand. With no include handler given, the source has to be self-contained.
  const HRESULT hr = D3DCompile(source, std::strlen(source), entry, nullptr, nullptr, entry,
                                target, D3DCOMPILE_ENABLE_STRICTNESS, 0, &bytecode, &errors);
  if (SUCCEEDED(hr) && bytecode) return ::testing::AssertionSuccess();
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  result << hrFailure("D3DCompile", hr) << " for " << entry << " (" << target << ")";
  if (errors && errors->GetBufferSize() > 0) {
    result << ": "
           << std::string(static_cast<const char*>(errors->GetBufferPointer()),
                          errors->GetBufferSize());
  }
  return result;
}
