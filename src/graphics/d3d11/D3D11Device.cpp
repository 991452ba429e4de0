/*
 * Implements the GpuDevice interface on Direct3D 11 through one static object, g_D3D11. The device
 * comes first, then the swap chain with its back buffer. Textures get their device objects when
 * they are prepared, and Draw combines the targets, states, constants and shaders set before it.
 * The device keeps its own record of what is bound, so it can skip repeated work and unbind a view
 * before its texture goes. Calls wrapped in CHECKED can be made to fail on request, and the
 * functions at the end hand the present code its display queries.
 */
#include "graphics/d3d11/D3D11Device.h"

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_5.h>
#include <dwmapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "graphics/BuiltinShaders.h"
#include "graphics/Device.h"
#include "graphics/Frame.h"
#include "graphics/RenderTargets.h"
#include "graphics/Texture.h"
#include "platform/Dialog.h"
#include "platform/SharedBlock.h"
#include "platform/Timing.h"
#include "platform/win32/WideText.h"

// Owns one reference to the Direct3D buffer, for vertex and constant buffers alike. ReleaseBuffer
// drops the reference and deletes the wrapper, so a caller must not use the pointer afterwards.
struct GpuBuffer {
    ID3D11Buffer* buffer = nullptr;
};
// CreateShader fills one of the two pointers according to its stage and leaves the other null.
// ReleaseShader can therefore release both without asking which kind it holds.
struct GpuShader {
    ID3D11VertexShader* vertex = nullptr;
    ID3D11PixelShader* pixel = nullptr;
};
struct GpuInputLayout {
    ID3D11InputLayout* layout = nullptr;
};

namespace {

// Takes the pointer by reference and nulls it, so releasing twice does nothing the second time.
// The cleanup paths depend on this: they release whatever was made so far, including pointers that
// were not filled in.
template <typename T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// A failure to play back: the next `times` calls whose CHECKED text equals `call` return `result`
// instead of reaching Direct3D. A spent entry stays in the list with times 0 and is passed over.
struct InjectedFailure {
    std::string call;
    HRESULT result = S_OK;
    int32_t times = 0;
};
std::vector<InjectedFailure> g_Injected;
int32_t g_InjectedTaken = 0;

// True (and the result set) when an injected failure takes this call.
bool Injected(const char* call, HRESULT* result) {
    // Entries are tried in the order they were added, so two entries for one call text are used up
    // one after the other. With {A, 2} and then {B, 1} for the same text, the first two calls give
    // A, the third B and the fourth runs for real.
    for (InjectedFailure& f : g_Injected) {
        if (f.times > 0 && f.call == call) {
            f.times -= 1;
            *result = f.result;
            g_InjectedTaken += 1;
            return true;
        }
    }
    return false;
}

// The expression sits inside a lambda after the early return, so an injected failure keeps the
// real call from running and its output pointers keep the values they had. Callers set those
// pointers to null beforehand for that reason. The text is the key that D3D11Device_InjectFailure
// matches, so changing it changes which injections apply.
#define CHECKED(text, expr) \
    [&]() -> HRESULT { HRESULT r_; if (Injected(text, &r_)) return r_; return (expr); }()

// State objects by their description. Direct3D hands out one object per
// distinct description anyway, but an object released and asked for again
// is made again (under Wine, every frame through its command stream): the
// cache keeps each one until the device goes. A game that keeps asking for
// new descriptions (mip biases, say) empties the cache when it fills.
template <typename Desc, typename State>
class StateCache {
public:
    // The object of `desc` with a reference for the caller, or null with
    // `make` left to report its failure.
    template <typename Make>
    State* Get(const Desc& desc, Make make) {
        // The descriptions are compared as raw bytes, padding included. Callers start each one
        // from `{}` so that fields they do not set compare equal; a stray difference would cost a
        // second entry, not give a wrong state.
        for (Entry& e : m_entries) {
            if (std::memcmp(&e.desc, &desc, sizeof desc) == 0) {
                e.state->AddRef();
                return e.state;
            }
        }
        State* state = nullptr;
        // A failed make is not stored, so the next request for the same description asks Direct3D
        // again.
        if (FAILED(make(&desc, &state)) || !state) return nullptr;
        // The whole cache is emptied at 256 entries, before the new one goes in. States that
        // callers still hold survive this, because each caller has a reference of its own.
        if (m_entries.size() >= kMaxEntries) Clear();
        // The reference from `make` belongs to the cache entry and this second one to the caller.
        // Without it, the caller's SafeRelease would free an object the cache still points at.
        state->AddRef();
        m_entries.push_back({desc, state});
        return state;
    }
    void Clear() {
        for (Entry& e : m_entries) e.state->Release();
        m_entries.clear();
    }

private:
    static constexpr size_t kMaxEntries = 256;
    struct Entry {
        Desc desc;
        State* state;
    };
    std::vector<Entry> m_entries;
};

// The device side of a CTexture, hung on texture->device. For a depth texture, `dsv` views
// `texture` itself and `depth` stays null; for a render target, `depth` is a buffer of its own
// that no shader view is made for. `rtv` views `msaa` when there is one, otherwise `texture`,
// while `srv` views `texture` in either case.
struct D3DTexture {
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* srv = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    ID3D11Texture2D* depth = nullptr;
    ID3D11DepthStencilView* dsv = nullptr;
    // The multisampled colour texture draws go to (null: one sample).
    ID3D11Texture2D* msaa = nullptr;
    // The format the colour texture was created with, kept because ResolveSubresource has to be
    // told one.
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
};

// The output of the adapter that shows the window: the one on the monitor
// nearest the window's centre, whose desktop size becomes the display size.
// Without a match the display devices are scored by their overlap with the
// window (the primary screen's size when none overlaps), and the adapter's
// first output is used.
IDXGIOutput* ChooseOutput(IDXGIAdapter* adapter, HWND hwnd, HMONITOR* monitorOut) {
    // The caller owns the returned output and must release it. Besides the output, this sets
    // *monitorOut, which OutputChanged compares against later, and the display size in g_Device.
    const bool log = Graphics_DeviceLog();
    IDXGIOutput* kept = nullptr;
    RECT window{};
    bool haveRect = GetWindowRect(hwnd, &window) != FALSE;
    bool fallback = !haveRect;
    if (!haveRect) {
        g_OutputChannel.Printf("GetWindowRect failed with %d - will use EnumDisplayDevices fallback\n",
                               int(GetLastError()));
    } else {
        // The centre decides, so a window lying across two monitors belongs to the one holding its
        // middle. A window from x 1800 to 2600 has its centre at 2200, which is on the second of
        // two 1920-wide monitors side by side.
        const POINT centre{(window.left + window.right) / 2, (window.top + window.bottom) / 2};
        HMONITOR monitor = MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
        if (log)
            g_OutputChannel.Printf("Window center at (%ld, %ld), MonitorFromPoint returned HMONITOR: 0x%p\n",
                                   long(centre.x), long(centre.y), static_cast<void*>(monitor));
        if (monitor) {
            IDXGIOutput* output = nullptr;
            bool any = false;
            // Each EnumOutputs call hands over a reference. Outputs that do not match are released
            // in the loop and the match is kept, which also ends the loop.
            for (UINT i = 0; !kept && adapter->EnumOutputs(i, &output) != DXGI_ERROR_NOT_FOUND; ++i) {
                if (!output) continue;
                any = true;
                DXGI_OUTPUT_DESC desc{};
                if (SUCCEEDED(output->GetDesc(&desc)) && desc.Monitor == monitor) {
                    kept = output;
                    g_Device.actualDisplayWidth = desc.DesktopCoordinates.right - desc.DesktopCoordinates.left;
                    g_Device.actualDisplayHeight = desc.DesktopCoordinates.bottom - desc.DesktopCoordinates.top;
                    if (log)
                        g_OutputChannel.Printf("Found matching DXGI output %u (%S) for HMONITOR 0x%p\n", i,
                                               desc.DeviceName, static_cast<void*>(monitor));
                } else {
                    output->Release();
                }
                output = nullptr;
            }
            if (!any) {
                if (log)
                    g_OutputChannel.Printf("EnumOutputs returned no outputs - will use EnumDisplayDevices fallback\n");
                fallback = true;
            } else if (!kept) {
                if (log)
                    g_OutputChannel.Printf(
                        "Could not find DXGI output matching HMONITOR 0x%p - will use EnumDisplayDevices fallback\n",
                        static_cast<void*>(monitor));
                fallback = true;
            }
        }
    }
    if (fallback) {
        if (log) g_OutputChannel.Printf("Using EnumDisplayDevices fallback to enumerate displays\n");
        if (!haveRect) haveRect = GetWindowRect(hwnd, &window) != FALSE;
        if (!haveRect && log)
            g_OutputChannel.Printf(
                "GetWindowRect failed again in fallback - cannot determine overlap, will use primary display\n");
        // Starting at 0 with a strict comparison below means a display without overlap is not
        // chosen, and of two equal overlaps the first one listed stays.
        int64_t bestScore = 0;
        DISPLAY_DEVICEW device{};
        device.cb = sizeof device;
        for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i, device.cb = sizeof device) {
            DEVMODEW mode{};
            mode.dmSize = sizeof mode;
            // Displays that are not part of the desktop have no place in desktop coordinates, so
            // an overlap with them would mean nothing.
            if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) ||
                !EnumDisplaySettingsExW(device.DeviceName, ENUM_REGISTRY_SETTINGS, &mode, 0))
                continue;
            const LONG x = mode.dmPosition.x, y = mode.dmPosition.y;
            const LONG w = LONG(mode.dmPelsWidth), h = LONG(mode.dmPelsHeight);
            int64_t score = 0;
            if (haveRect) {
                // Width of the intersection, held at 0 when the two do not meet. For a window from
                // 1800 to 2600, a display at 0 to 1920 gives 120 and one at 1920 to 3840 gives
                // 680. With the same heights the second display wins.
                const int64_t ow =
                    std::max<int64_t>(0, std::min<int64_t>(window.right, x + w) - std::max<LONG>(window.left, x));
                const int64_t oh =
                    std::max<int64_t>(0, std::min<int64_t>(window.bottom, y + h) - std::max<LONG>(window.top, y));
                score = ow * oh;
                if (log)
                    g_OutputChannel.Printf("Fallback: Display %S at (%d,%d) size %dx%d has overlap %ld pixels\n",
                                           device.DeviceName, int(x), int(y), int(w), int(h), long(score));
            } else if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
                // Without a window rectangle there are no overlaps to compare, so the primary
                // display gets a score that beats the starting 0 while the others stay at 0.
                score = 2147483647;
                if (log) g_OutputChannel.Printf("Fallback: Display %S is primary display\n", device.DeviceName);
            }
            if (score > bestScore) {
                bestScore = score;
                // The display's own size: its position says where it is, not how large.
                g_Device.actualDisplayWidth = w;
                g_Device.actualDisplayHeight = h;
                if (log)
                    g_OutputChannel.Printf(
                        "Fallback: Selected display %S at (%d,%d) size %dx%d with overlap %ld pixels\n",
                        device.DeviceName, int(x), int(y), int(w), int(h), long(score));
            }
        }
        // No display scored, so the primary screen's size stands in. The display size is thereby
        // set even when neither way of matching worked.
        if (bestScore <= 0) {
            if (log) g_OutputChannel.Printf("EnumDisplayDevices fallback failed - using GetSystemMetrics\n");
            g_Device.actualDisplayWidth = GetSystemMetrics(SM_CXSCREEN);
            g_Device.actualDisplayHeight = GetSystemMetrics(SM_CYSCREEN);
        }
    }
    *monitorOut = nullptr;
    if (kept) {
        DXGI_OUTPUT_DESC desc{};
        if (SUCCEEDED(kept->GetDesc(&desc))) *monitorOut = desc.Monitor;
        if (log)
            g_OutputChannel.Printf("Restricting swap chain to output: %S (HMONITOR: 0x%p)\n", desc.DeviceName,
                                   static_cast<void*>(*monitorOut));
        return kept;
    }
    if (log) g_OutputChannel.Printf("Could not determine window output, trying first available DXGI output\n");
    // The swap chain still needs an output, so the adapter's first one is taken. When its
    // description can be read, its size replaces the one found by scoring, so that the size and
    // the output belong together.
    if (SUCCEEDED(adapter->EnumOutputs(0, &kept)) && kept) {
        DXGI_OUTPUT_DESC desc{};
        if (SUCCEEDED(kept->GetDesc(&desc))) {
            *monitorOut = desc.Monitor;
            g_Device.actualDisplayWidth = desc.DesktopCoordinates.right - desc.DesktopCoordinates.left;
            g_Device.actualDisplayHeight = desc.DesktopCoordinates.bottom - desc.DesktopCoordinates.top;
        }
        if (log) g_OutputChannel.Printf("Fallback output HMONITOR: 0x%p\n", static_cast<void*>(*monitorOut));
        return kept;
    }
    if (log)
        g_OutputChannel.Printf("No DXGI outputs available - g_ActualDisplayWidth/Height set via fallback methods\n");
    // Without an output the swap chain is made unrestricted: the null is passed on to DXGI as it
    // is, and *monitorOut stays null.
    return nullptr;
}

// Pointers held here are of two kinds. The device, context, swap chain, back buffer, built-in
// shaders, layouts and state objects are owned and released; the current target views, stage views
// and slot constants are borrowed from textures or copies. Borrowed ones are set to null, not
// released, and must be cleared before their owner goes.
class D3D11Device final : public GpuDevice {
public:
    bool CreateDevice() override;
    bool HasDevice() const override { return m_device != nullptr; }
    bool CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t screenFlags) override;
    bool HasSwapChain() const override { return m_swapChain != nullptr; }
    void ReleaseSwapChain() override;
    void ReleaseDevice() override;
    int32_t FeatureLevel() const override { return int32_t(m_featureLevel); }
    bool MultisampleSupported(uint32_t samples, bool depth) override;
    bool TearingSupported() const override { return m_tearing; }
    bool FormatRenderable(int32_t format) override;
    bool AdapterInfo(GpuAdapterInfo* info) override;
    GpuResult Present(uint32_t syncInterval, uint32_t flags) override;
    GpuResult WaitForVBlank() override;
    bool FrameStatistics(uint32_t* presentCount, int64_t* syncTime) override;
    bool ResultMessage(GpuResult hr, char* out, int32_t size) override;
    GpuResult RemovedReason() override { return m_device ? GpuResult(m_device->GetDeviceRemovedReason()) : GPU_OK; }
    GpuBuffer* CreateVertexBuffer(uint32_t bytes, bool dynamic) override;
    void ReleaseBuffer(GpuBuffer* buffer) override;
    void* Map(GpuBuffer* buffer, bool discard) override;
    void Unmap(GpuBuffer* buffer) override;
    void UpdateBuffer(GpuBuffer* buffer, const void* data, uint32_t bytes) override;
    bool CreateBuiltinShaders() override;
    void ReleaseBuiltinShaders() override;
    GpuShader* CreateShader(int32_t stage, const void* bytecode, uint32_t size) override;
    void ReleaseShader(GpuShader* shader) override;
    GpuBuffer* CreateConstantBuffer(uint32_t bytes) override;
    GpuInputLayout* CreateInputLayout(const GpuInputElement* elements, int32_t count, const void* bytecode,
                                      uint32_t size) override;
    void ReleaseInputLayout(GpuInputLayout* layout) override;
    bool PrepareTexture(CTexture* texture) override;
    void ReleaseTexture(CTexture* texture) override;
    void ResolveTexture(CTexture* texture) override;
    void BindTexture(int32_t stage, CTexture* texture) override;
    void SetRenderTarget(CTexture* colour, bool depthStencil) override;
    void SetRenderTargets(CTexture* const colours[4], CTexture* depth) override;
    bool ReadPixels(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) override;
    void UploadRect(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, const void* data,
                    uint32_t rowPitch) override;
    bool ReadDepthWords(CTexture* texture, uint32_t* out) override;
    bool WriteDepthWords(CTexture* texture, const uint32_t* depth) override;
    void UpdateConstants(BuiltinConstantBuffer which, const void* data, uint32_t bytes) override;
    void SetBlendState(const GpuBlendDesc& desc) override;
    void SetDepthStencilState(const GpuDepthStencilDesc& desc) override;
    void SetRasterizerState(const GpuRasterizerDesc& desc) override;
    void SetSampler(int32_t stage, const GpuSamplerDesc& desc) override;
    void BindSamplers(int32_t count) override;
    void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) override;
    void SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) override;
    void Clear(uint32_t colour, float depth, uint8_t stencil, uint32_t flags) override;
    void Draw(const GpuDrawCall& call) override;

    // Public because the free functions at the end of the file reach them through g_D3D11. Both
    // are null until CreateDevice succeeds and after ReleaseDevice.
    ID3D11Device* m_device = nullptr;
    ID3D11DeviceContext* m_context = nullptr;

private:
    void ReleaseBackBuffer();
    bool MakeBackBuffer();
    void ReleaseStateObjects();

public:
    // Drops the caches' references only. The states in m_blend, m_depthStencil, m_rasterizer and
    // m_samplers keep references of their own and stay usable.
    void ClearStateCaches() {
        m_blendCache.Clear();
        m_depthStencilCache.Clear();
        m_rasterizerCache.Clear();
        m_samplerCache.Clear();
    }

private:
    // Asks for both the flag and the view, so Clear and Draw do nothing about depth when the
    // current targets have none.
    ID3D11DepthStencilView* CurrentDepth() const { return m_depthBound ? m_targetDsv : nullptr; }

    D3D_FEATURE_LEVEL m_featureLevel = D3D_FEATURE_LEVEL_9_1;
    IDXGISwapChain* m_swapChain = nullptr;
    // Set when the chain came from IDXGIFactory::CreateSwapChain. Such a chain is made without the
    // tearing flag, so Present and the resize path must leave tearing out as well.
    bool m_legacySwapChain = false;
    // Stays set once a flip-model chain could not be made: every later CreateSwapChain then goes
    // straight to the bitblt kind and does not repeat the failing attempt.
    bool m_flipFailed = false;
    // The monitor ChooseOutput reported when the chain was made. OutputChanged compares the
    // window's present monitor with it.
    HMONITOR m_outputMonitor = nullptr;
    // The window moved to another monitor than the swap chain's output, or
    // the output cannot be told (a window across two monitors).
    bool OutputChanged(HWND hwnd);  // the monitor of the output the swap chain is on
    // Enters exclusive full screen on the output (or leaves it) as the
    // shared block asks; false when the buffers could not follow.
    bool ApplyFullscreenState(IDXGIOutput* output, int32_t width, int32_t height, bool bitblt);
    bool SwapChainFullscreen() const;
    // Whether the present chain can tear. Found out again at each chain creation, and false for
    // bitblt and legacy chains whatever the system supports.
    bool m_tearing = false;
    // The screen flags and the vsync wish the chain was made with. CreateSwapChain compares them
    // with the new request, because a difference calls for a new chain and not for a resize.
    uint32_t m_chainFlags = 0;
    bool m_vsyncAtCreation = false;
    ID3D11Texture2D* m_backBuffer = nullptr;
    ID3D11RenderTargetView* m_backBufferView = nullptr;
    // The first colour target and the depth view now chosen, borrowed from a D3DTexture or from
    // m_backBufferView. ReleaseTexture and ReleaseBackBuffer null them before the views are
    // released.
    ID3D11RenderTargetView* m_targetRtv = nullptr;
    ID3D11DepthStencilView* m_targetDsv = nullptr;
    bool m_depthBound = false;
    // The target's depth-stencil view is in the output stage (it goes there
    // with the first draw whose state tests or writes depth or stencil).
    bool m_depthInOutput = false;
    // Puts the current targets into the output stage, with their depth-stencil
    // view or without it.
    void BindOutput(bool withDepth);
    ID3D11RenderTargetView* m_extraRtv[3] = {};  // colour targets 1..3
    // What this class last put in each pixel shader texture slot. It lets a texture's view be
    // found and taken out of the slots when the texture becomes a target or is released.
    ID3D11ShaderResourceView* m_stageSrv[8] = {};
    // Built-in shaders by pair number: m_vs[n] and m_ps[n] belong together, and GpuDrawCall::pair
    // picks them. An entry is null when its shader could not be made, and Draw then refuses the
    // call.
    ID3D11VertexShader* m_vs[4] = {};
    ID3D11PixelShader* m_ps[4] = {};
    // Named after the bytes per vertex: 12 + 4 = 16 for position and colour, 8 + 4 + 12 = 24 for
    // texture coordinates, colour and position, 12 + 12 + 4 + 8 = 36 with a normal. Draw selects
    // by the same numbers.
    ID3D11InputLayout* m_layout16 = nullptr;
    ID3D11InputLayout* m_layout24 = nullptr;
    ID3D11InputLayout* m_layout36 = nullptr;
    // Borrowed from m_constantCopies, which owns the buffers and releases them.
    ID3D11Buffer* m_constants[CB_COUNT] = {};  // the buffer of each kind in its slot
    // A few device buffers per built-in constant buffer, each with the
    // contents it holds: contents met again (a frame's passes take turns
    // with two or three sets of matrices) are bound, not written again.
    struct ConstantCopy {
        ID3D11Buffer* buffer = nullptr;
        uint64_t used = 0;  // when it was last bound (m_constantClock)
        // False until the buffer has been written once. Without it, the zeroed `data` of an unused
        // copy would match an all-zero update and a null buffer would be bound.
        bool known = false;
        // As large as the biggest of the built-in buffers (528 bytes), so one type serves every
        // kind. UpdateConstants compares and copies no more than the size of the kind at hand.
        alignas(16) uint8_t data[528] = {};
    };
    static constexpr int32_t kConstantCopies = 4;
    ConstantCopy m_constantCopies[CB_COUNT][kConstantCopies];
    // Counts uses, not time: it goes up by one for each UpdateConstants that ends with a copy,
    // which gives the copies a strict order from oldest to newest use.
    uint64_t m_constantClock = 0;
    bool m_programBound = false;  // a game shader's buffers hold the built-in slots
    // The states now set, each with a reference of its own besides the cache's. The setters
    // release the old one before asking for the next.
    ID3D11BlendState* m_blend = nullptr;
    ID3D11DepthStencilState* m_depthStencil = nullptr;
    ID3D11RasterizerState* m_rasterizer = nullptr;
    ID3D11SamplerState* m_samplers[8] = {};
    StateCache<D3D11_BLEND_DESC, ID3D11BlendState> m_blendCache;
    StateCache<D3D11_DEPTH_STENCIL_DESC, ID3D11DepthStencilState> m_depthStencilCache;
    StateCache<D3D11_RASTERIZER_DESC, ID3D11RasterizerState> m_rasterizerCache;
    StateCache<D3D11_SAMPLER_DESC, ID3D11SamplerState> m_samplerCache;
    // Depth-stencil views whose contents are known to be one value since
    // their last clear (no draw wrote them since): clearing them to the same
    // value again is skipped. 2D games clear depth several times a frame and
    // never write it, and a clear of a window-sized depth buffer is a
    // full-target fill on a software rasteriser.
    struct CleanDepth {
        // Borrowed and used as a key, never dereferenced. An entry must go before its view does,
        // or a new view at the same address would inherit a value it does not hold.
        ID3D11DepthStencilView* view;
        bool depthKnown, stencilKnown;
        float depth;
        uint8_t stencil;
    };
    std::vector<CleanDepth> m_cleanDepth;
    // Both start true, because Direct3D's default depth-stencil state tests and writes depth and
    // applies until SetDepthStencilState is called. Draw uses the first to forget known clear
    // values and the second to decide whether the depth view must be bound.
    bool m_depthStateWrites = true;  // the bound depth-stencil state can write depth or stencil
    bool m_depthStateUses = true;    // the bound depth-stencil state tests or writes depth or stencil
    void ForgetCleanDepth(ID3D11DepthStencilView* view);
    // The staging texture of one-pixel reads, kept for the next read of
    // the same format (pixel reads run every frame in some games).
    ID3D11Texture2D* m_pixelStaging = nullptr;
};

// The one instance. GpuDevice_CreatePlatform hands out its address, so it is not to be deleted;
// ReleaseDevice puts it back into a state from which CreateDevice can start again.
D3D11Device g_D3D11;

bool D3D11Device::ResultMessage(GpuResult hr, char* out, int32_t size) {
    wchar_t* text = nullptr;
    // The system allocates the text and LocalFree gives it back, so it must be converted before
    // that call. Insert markers are ignored because no arguments are passed for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (!n || !text) return false;
    const std::string message = WideText_ToUtf8(text, int(n));
    LocalFree(text);
    // A message is given whole or not at all. The terminator needs a byte too: with size 64, a
    // message of 63 bytes fits and one of 64 is refused. On false, `out` is left as it was.
    if (message.empty() || size <= 0 || message.size() >= size_t(size)) return false;
    std::memcpy(out, message.data(), message.size());
    out[message.size()] = 0;
    return true;
}

// ---- device ---------------------------------------------------------------------------

bool D3D11Device::AdapterInfo(GpuAdapterInfo* info) {
    // The answer says whether there is a device, not whether the adapter could be described. When
    // a query below fails, the description and memory fields keep what the caller put there, and
    // the result is still true.
    if (!m_device) return false;
    // Plain pointers without added references: the caller must not release them, and they stop
    // being valid with ReleaseDevice or a new swap chain.
    info->device = m_device;
    info->context = m_context;
    info->swapChain = m_swapChain;
    IDXGIDevice* dxgiDevice = nullptr;
    IDXGIAdapter* adapter = nullptr;
    DXGI_ADAPTER_DESC desc{};
    if (SUCCEEDED(m_device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice))) &&
        SUCCEEDED(dxgiDevice->GetAdapter(&adapter)) && SUCCEEDED(adapter->GetDesc(&desc))) {
        const size_t n = sizeof desc.Description / sizeof desc.Description[0];
        // The last character is forced to zero so that the conversion, which gets no length, finds
        // an end.
        desc.Description[n - 1] = 0;
        info->description = WideText_ToUtf8(desc.Description);
        info->vendorId = desc.VendorId;
        info->deviceId = desc.DeviceId;
        info->subSysId = desc.SubSysId;
        info->revision = desc.Revision;
        info->dedicatedVideoMemory = desc.DedicatedVideoMemory;
        info->dedicatedSystemMemory = desc.DedicatedSystemMemory;
        info->sharedSystemMemory = desc.SharedSystemMemory;
    }
    SafeRelease(adapter);
    SafeRelease(dxgiDevice);
    return true;
}

// Tries real hardware first and the WARP software rasteriser second, with the same list of
// attempts for each, and stops at the first that gives both a device and a context. An error is
// reported only when none did, and it is the last one seen.
bool D3D11Device::CreateDevice() {
    static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                               D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
                                               D3D_FEATURE_LEVEL_9_1};
    HRESULT hr = E_FAIL;
    bool hardware = true;
    // Per driver type: all seven levels, then (for a runtime without 11_1,
    // which answers E_INVALIDARG) the six from 11_0; a runtime that refuses
    // the video-support flag gets the same two tries without it.
    struct Attempt {
        UINT flags;
        bool from11_0;
    };
    const UINT withVideo = D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;
    const UINT withoutVideo = D3D11_CREATE_DEVICE_BGRA_SUPPORT;
    const Attempt attempts[] = {{withVideo, false}, {withVideo, true}, {withoutVideo, false}, {withoutVideo, true}};
    for (const D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        for (const Attempt& a : attempts) {
            // Leaving out 11_1 helps only against the error a runtime gives for an unknown level.
            // After another failure the shorter list would fail the same way, so it is skipped.
            // `hr` here is the result of the attempt just before, which has the same flags.
            if (a.from11_0 && hr != E_INVALIDARG) continue;
            hr = CHECKED("D3D11CreateDevice",
                         D3D11CreateDevice(nullptr, type, nullptr, a.flags, a.from11_0 ? levels + 1 : levels,
                                           a.from11_0 ? 6 : 7, D3D11_SDK_VERSION, &m_device, &m_featureLevel,
                                           &m_context));
            if (SUCCEEDED(hr) && m_device && m_context) break;
            // Both outputs are cleared before the next attempt, so that a half-filled result is
            // neither leaked nor mistaken for a success.
            SafeRelease(m_context);
            SafeRelease(m_device);
        }
        if (m_device && m_context) {
            hardware = type == D3D_DRIVER_TYPE_HARDWARE;
            break;
        }
    }
    if (!m_device || !m_context) {
        SafeRelease(m_context);
        SafeRelease(m_device);
        // `hr` can hold a success code here if a call succeeded without filling both pointers, so
        // E_FAIL is reported in that case.
        D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "", __FILE__, __LINE__);
        return false;
    }
    g_OutputChannel.Printf(hardware ? "DirectX11: Using hardware device\n" : "DirectX11: Using warp device\n");
    return true;
}

// Works from the dependants inwards: the swap chain, shaders, states and buffers go while the
// context still exists, and the device goes last. The bookkeeping returns to its starting values,
// so a device made later does not inherit pointers or clear values from this one.
void D3D11Device::ReleaseDevice() {
    ReleaseSwapChain();
    ReleaseBuiltinShaders();
    ReleaseStateObjects();
    for (auto& copies : m_constantCopies)
        for (ConstantCopy& c : copies) {
            SafeRelease(c.buffer);
            c.known = false;
        }
    // These pointed at the copies just released. If they stayed, a new buffer at an old address
    // would look as if it were already in its slot and would not be bound.
    for (ID3D11Buffer*& b : m_constants) b = nullptr;
    SafeRelease(m_pixelStaging);
    m_targetRtv = nullptr;
    m_targetDsv = nullptr;
    for (ID3D11RenderTargetView*& v : m_extraRtv) v = nullptr;
    for (ID3D11ShaderResourceView*& v : m_stageSrv) v = nullptr;
    ForgetCleanDepth(nullptr);
    m_depthStateWrites = true;
    m_depthStateUses = true;
    m_depthInOutput = false;
    if (m_context) {
        // ClearState takes everything out of the pipeline and Flush carries out the destruction
        // that Direct3D puts off. Without them, objects released above could live on through the
        // context's own references.
        m_context->ClearState();
        m_context->Flush();
    }
    SafeRelease(m_context);
    SafeRelease(m_device);
}

void D3D11Device::ReleaseStateObjects() {
    SafeRelease(m_blend);
    SafeRelease(m_depthStencil);
    SafeRelease(m_rasterizer);
    for (ID3D11SamplerState*& s : m_samplers) SafeRelease(s);
    // The members' references are dropped above and the caches' here. Both are needed before the
    // states can be freed.
    ClearStateCaches();
}

bool D3D11Device::MultisampleSupported(uint32_t samples, bool depth) {
    if (!m_device) return false;
    UINT quality = 0;
    const HRESULT hr = CHECKED("GR_D3D_Device->CheckMultisampleQualityLevels",
                               m_device->CheckMultisampleQualityLevels(
                                   depth ? DXGI_FORMAT_D24_UNORM_S8_UINT : DXGI_FORMAT_R8G8B8A8_UNORM, samples, &quality));
    if (FAILED(hr)) {
        D3D_CheckResult(hr, "GR_D3D_Device->CheckMultisampleQualityLevels", __FILE__, __LINE__);
        return false;
    }
    // Success alone does not mean support: Direct3D answers S_OK with zero quality levels for a
    // sample count the format cannot take.
    return quality > 0;
}

bool D3D11Device::FormatRenderable(int32_t format) {
    const int32_t dxgi = Texture_FormatToDXGI(format);
    if (!m_device || dxgi == 0) return false;
    UINT support = 0;
    const HRESULT hr =
        CHECKED("GR_D3D_Device->CheckFormatSupport", m_device->CheckFormatSupport(DXGI_FORMAT(dxgi), &support));
    if (FAILED(hr)) return false;
    // Each of the four abilities is required, since a target here is drawn into with blending and
    // sampled afterwards. A format that lacks just blending is refused.
    const UINT needed = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
                        D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_BLENDABLE;
    return (support & needed) == needed;
}

// ---- swap chain --------------------------------------------------------------------------

void D3D11Device::ReleaseBackBuffer() {
    // ResizeBuffers fails while anything refers to the old buffers, and a bound view counts as
    // such a reference. So the output stage is emptied before the view and the texture are
    // released.
    if (m_context) m_context->OMSetRenderTargets(0, nullptr, nullptr);
    if (m_targetRtv == m_backBufferView) m_targetRtv = nullptr;
    for (ID3D11RenderTargetView*& v : m_extraRtv) v = nullptr;
    SafeRelease(m_backBufferView);
    SafeRelease(m_backBuffer);
}

// Fetches buffer 0 of the chain and makes it the current target, with a viewport covering it and a
// clear to opaque black. Must run after each creation or resize, since ReleaseBackBuffer has
// dropped the old view. On failure both members are null again.
bool D3D11Device::MakeBackBuffer() {
    HRESULT hr = CHECKED("g_SwapChain->GetBuffer",
                         m_swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&m_backBuffer)));
    if (FAILED(hr) || !m_backBuffer) {
        D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "g_SwapChain->GetBuffer", __FILE__, __LINE__);
        m_backBuffer = nullptr;
        return false;
    }
    hr = CHECKED("GR_D3D_Device->CreateRenderTargetView",
                 m_device->CreateRenderTargetView(m_backBuffer, nullptr, &m_backBufferView));
    if (FAILED(hr) || !m_backBufferView) {
        D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "GR_D3D_Device->CreateRenderTargetView", __FILE__, __LINE__);
        SafeRelease(m_backBuffer);
        m_backBufferView = nullptr;
        return false;
    }
    // The size is read from the buffer and not taken from the request, so the viewport fits what
    // DXGI really made.
    D3D11_TEXTURE2D_DESC td;
    m_backBuffer->GetDesc(&td);
    D3D11_VIEWPORT vp{0, 0, float(td.Width), float(td.Height), 0, 1};
    m_context->RSSetViewports(1, &vp);
    m_context->OMSetRenderTargets(1, &m_backBufferView, nullptr);
    const float black[4] = {0, 0, 0, 1};
    m_context->ClearRenderTargetView(m_backBufferView, black);
    m_targetRtv = m_backBufferView;
    // The back buffer is bound without depth, so the view left from an earlier target is dropped
    // and CurrentDepth gives null until SetRenderTargets chooses one.
    m_targetDsv = nullptr;
    m_depthInOutput = false;
    for (ID3D11RenderTargetView*& v : m_extraRtv) v = nullptr;
    return true;
}

// Borderless full screen is an ordinary window the size of the monitor, so it does not count as
// exclusive.
bool ExclusiveWanted() {
    const SharedVorrelBlock& b = SharedBlock();
    return b.fullscreen && !b.borderlessFullscreen;
}

// Asks DXGI each time in place of a remembered flag, because the system can take a chain out of
// full screen by itself, for instance when the user switches to another window.
bool D3D11Device::SwapChainFullscreen() const {
    BOOL fullscreen = FALSE;
    return m_swapChain && SUCCEEDED(m_swapChain->GetFullscreenState(&fullscreen, nullptr)) && fullscreen;
}

// Must be called while no back buffer view exists, because it resizes the buffers; CreateSwapChain
// calls it just before MakeBackBuffer. False is returned only after the device was lost and
// recreated, which tells the caller to stop using what it had.
bool D3D11Device::ApplyFullscreenState(IDXGIOutput* output, int32_t width, int32_t height, bool bitblt) {
    SharedVorrelBlock& b = SharedBlock();
    const bool want = ExclusiveWanted();
    const bool now = SwapChainFullscreen();
    if (want == now) {
        b.swapChainFullscreen = now ? 1 : 0;
        return true;
    }
    HRESULT hr =
        CHECKED("SetFullscreenState", m_swapChain->SetFullscreenState(want ? TRUE : FALSE, want ? output : nullptr));
    // DXGI_STATUS_OCCLUDED is a success code, so FAILED alone would miss it, yet the mode was not
    // entered. Both cases count as handled: the result is true and the chain goes on in a window.
    if (want && (FAILED(hr) || hr == DXGI_STATUS_OCCLUDED)) {
        g_OutputChannel.Printf("Couldn't set app to fullscreen (HRESULT: 0x%08X). Will try again later...\n",
                               unsigned(hr));
        g_OutputChannel.Printf(
            "Exclusive full screen unavailable - showing the game in a window covering the monitor\n");
        b.swapChainFullscreen = 0;
        return true;
    }
    if (want) g_OutputChannel.Printf("Successfully set fullscreen state during resize\n");
    b.swapChainFullscreen = want ? 1 : 0;
    // The buffers follow the mode change.
    hr = m_swapChain->ResizeBuffers(bitblt ? 1 : 2, UINT(width), UINT(height), DXGI_FORMAT_B8G8R8A8_UNORM,
                                    DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH);
    if (hr == DXGI_ERROR_DEVICE_REMOVED) {
        Graphics_RecreateDevice();
        return false;
    }
    if (FAILED(hr)) D3D_CheckResult(hr, "", __FILE__, __LINE__);
    return true;
}

void D3D11Device::ReleaseSwapChain() {
    ReleaseBackBuffer();
    // DXGI does not allow a chain to be released while it is in exclusive full screen, so it is
    // taken back to windowed mode first.
    if (SwapChainFullscreen()) {
        g_OutputChannel.Printf("Exiting fullscreen before destroying swap chain\n");
        m_swapChain->SetFullscreenState(FALSE, nullptr);
    }
    SharedBlock().swapChainFullscreen = 0;
    // Destruction is deferred until the context is flushed, and a window cannot get a second flip
    // chain while the old one lives. The flush lets a new chain be made straight after this.
    if (m_context) m_context->Flush();
    SafeRelease(m_swapChain);
    m_legacySwapChain = false;
    m_outputMonitor = nullptr;
}

// True asks CreateSwapChain for a new chain in place of a resize, since the old one is tied to its
// output. When the question cannot be answered for another reason the result is false and the
// chain is kept.
bool D3D11Device::OutputChanged(HWND hwnd) {
    if (!m_swapChain) return false;
    IDXGIOutput* output = nullptr;
    const HRESULT hr = m_swapChain->GetContainingOutput(&output);
    if (hr == DXGI_ERROR_NOT_CURRENTLY_AVAILABLE) {
        g_OutputChannel.Printf(
            "Swap chain output not currently available (window spanning monitors?) - will recreate\n");
        return true;
    }
    SafeRelease(output);
    if (FAILED(hr)) {
        g_OutputChannel.Printf("Warning: GetContainingOutput failed with HRESULT 0x%08X\n", unsigned(hr));
        return false;
    }
    // Uses the same centre rule as ChooseOutput. With a different rule, a window between two
    // monitors could look moved at every call and have its chain made again each time.
    RECT r{};
    if (!GetWindowRect(hwnd, &r)) return false;
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    return MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST) != m_outputMonitor;
}

// Resizes the chain when that is enough and otherwise builds a new one: the flip model first, then
// the older API for exclusive full screen, bitblt or a failed flip. Both ways end in
// MakeBackBuffer. When nothing can be done for now (minimised, or a size below 1), the old chain
// stays and the result says whether there is one.
bool D3D11Device::CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t flags) {
    if (!m_device) return false;
    HWND hwnd = static_cast<HWND>(window);
    // Added before the comparison with m_chainFlags below. The flags remembered for such a chain
    // contain the bit too, so a second call with the same request still counts as unchanged.
    if (GetSystemMetrics(SM_REMOTESESSION) || m_flipFailed) flags |= SCREEN_BITBLT;
    const bool bitblt = (flags & SCREEN_BITBLT) != 0;
    if (!hwnd) return false;
    if (IsIconic(hwnd)) {
        if (Graphics_DeviceLog()) g_OutputChannel.Printf("Not recreating swapchain as current window is minimised\n");
        return m_swapChain != nullptr;
    }
    if (width < 1 || height < 1) {
        g_OutputChannel.Printf("Not recreating swapchain as requested dimensions (%d) by (%d) are invalid\n", width,
                               height);
        return m_swapChain != nullptr;
    }
    const bool vsync = g_Device.vsyncWanted;
    // Based on the tearing support found for the present chain, so it serves the resize path. For
    // a new chain the support is asked again and the flags are worked out afresh.
    const UINT tearingFlag = (!bitblt && g_Device.allowTearing && m_tearing && !vsync)
                                 ? UINT(DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING)
                                 : 0;
    // Resizing is enough unless the vsync setting or the flags changed since
    // the swap chain was made.
    const bool forced = g_Device.forceRecreate;
    // Taken back only past the early returns above, so a recreation asked for while the window is
    // minimised is still pending when it is restored.
    g_Device.forceRecreate = false;
    // Exclusive full screen is made with the legacy swap chain on the
    // window's output; a change of it makes the swap chain again.
    const bool exclusive = ExclusiveWanted();
    const bool legacyNeeded = exclusive || bitblt;
    // A resize needs everything to agree: no forced recreation, the same flags and vsync, the
    // full-screen state already as wanted, a legacy chain if one is needed, and the same monitor.
    // Going from a window to exclusive full screen fails the fourth test and so leads to a new
    // chain.
    if (m_swapChain && !forced && m_chainFlags == flags && m_vsyncAtCreation == vsync &&
        exclusive == SwapChainFullscreen() && (!legacyNeeded || m_legacySwapChain) && !OutputChanged(hwnd)) {
        // Resize.
        ReleaseBackBuffer();
        if (Graphics_DeviceLog()) g_OutputChannel.Printf("Resizing swap chain to %d by %d...\n", width, height);
        // ResizeBuffers cannot add or remove the tearing flag, so it has to be passed just as at
        // creation. A vsync change, which would alter it, has been ruled out by the condition
        // above.
        const UINT resizeFlags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH | (m_legacySwapChain ? 0 : tearingFlag);
        HRESULT hr = CHECKED("ResizeBuffers", m_swapChain->ResizeBuffers(bitblt ? 1 : 2, UINT(width), UINT(height),
                                                                       DXGI_FORMAT_B8G8R8A8_UNORM, resizeFlags));
        if (hr == DXGI_ERROR_DEVICE_REMOVED) {
            // The recreation may already have set up another chain through this same object, so
            // the members are not touched again and the answer is read from m_swapChain.
            Graphics_RecreateDevice();
            return m_swapChain != nullptr;
        }
        if (FAILED(hr)) {
            D3D_CheckResult(hr, "", __FILE__, __LINE__);
            // The old buffers are gone: make the chain again below.
            SafeRelease(m_swapChain);
        } else {
            return MakeBackBuffer();
        }
    }
    if (m_swapChain) {
        if (Graphics_DeviceLog()) g_OutputChannel.Printf("Destroying swap chain for recreation\n");
        ReleaseSwapChain();
    }
    // Runs even when there was no chain or a failed resize dropped it, so that no view or deferred
    // object still holds on to the window.
    ReleaseBackBuffer();
    m_context->Flush();

    IDXGIDevice* dxgiDevice = nullptr;
    IDXGIAdapter* adapter = nullptr;
    IDXGIFactory* factory = nullptr;
    HRESULT hr = CHECKED("GR_D3D_Device->QueryInterface",
                         m_device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice)));
    // Each step runs only if the one before succeeded, so a null pointer is not followed. The
    // factory has to be the one that made the device's adapter, which is why it is reached through
    // the device and not created anew.
    if (SUCCEEDED(hr)) hr = CHECKED("pDXGIDevice->GetAdapter", dxgiDevice->GetAdapter(&adapter));
    if (SUCCEEDED(hr))
        hr = CHECKED("pDXGIAdapter->GetParent",
                     adapter->GetParent(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory)));
    if (FAILED(hr) || !factory) {
        D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "pDXGIAdapter->GetParent", __FILE__, __LINE__);
        SafeRelease(factory);
        SafeRelease(adapter);
        SafeRelease(dxgiDevice);
        return false;
    }
    m_tearing = false;
    if (!bitblt) {
        IDXGIFactory5* factory5 = nullptr;
        // IDXGIFactory5 exists on newer systems only. Where the query fails, tearing stays off and
        // the rest goes on.
        if (SUCCEEDED(factory->QueryInterface(__uuidof(IDXGIFactory5), reinterpret_cast<void**>(&factory5)))) {
            BOOL allow = FALSE;
            if (SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allow, sizeof allow)))
                m_tearing = allow != FALSE;
            factory5->Release();
        }
    }
    const UINT chainFlags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH |
                            ((!bitblt && g_Device.allowTearing && m_tearing && !vsync)
                                 ? UINT(DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING)
                                 : 0);
    IDXGIOutput* output = ChooseOutput(adapter, hwnd, &m_outputMonitor);
    // Stays null when the system has no such interface; the condition below then leads to the
    // legacy API.
    IDXGIFactory2* factory2 = nullptr;
    factory->QueryInterface(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory2));
    // Exclusive full screen and bitblt both skip this branch, so a chain made here is a windowed
    // flip chain.
    if (factory2 && !bitblt && !exclusive) {
        DXGI_SWAP_CHAIN_DESC1 d{};
        d.Width = UINT(width);
        d.Height = UINT(height);
        d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        d.SampleDesc.Count = 1;
        d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        d.BufferCount = 2;
        d.Scaling = DXGI_SCALING_NONE;
        d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
        d.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
        d.Flags = chainFlags;
        IDXGISwapChain1* chain1 = nullptr;
        hr = CHECKED("CreateSwapChain", factory2->CreateSwapChainForHwnd(m_device, hwnd, &d, nullptr, output, &chain1));
        // Access is denied when the window still has a flip chain that is on its way out. Handling
        // window messages and waiting 16 ms gives it time to go, at most twice; other errors are
        // not retried. The repeats call the factory directly, so a single injected failure is
        // followed by a real attempt.
        for (int attempt = 0; hr == E_ACCESSDENIED && attempt < 2; ++attempt) {
            MessagePump_Process();
            Sleep(16);
            hr = factory2->CreateSwapChainForHwnd(m_device, hwnd, &d, nullptr, output, &chain1);
        }
        if (SUCCEEDED(hr) && chain1) {
            m_swapChain = chain1;
            m_legacySwapChain = false;
        } else {
            if (Graphics_DeviceLog())
                g_OutputChannel.Printf(
                    "CreateSwapChainForHwnd failed with HRESULT 0x%08X - falling back to BitBlt swap chain\n",
                    unsigned(hr));
            // Both the member and the local flags change: the first for later calls, the second so
            // that the code below builds a bitblt chain now and m_chainFlags records it.
            m_flipFailed = true;
            flags |= SCREEN_BITBLT;
        }
    }
    if (!m_swapChain) {
        DXGI_SWAP_CHAIN_DESC d{};
        d.BufferDesc.Width = UINT(width);
        d.BufferDesc.Height = UINT(height);
        d.BufferDesc.RefreshRate.Numerator = 0;
        d.BufferDesc.RefreshRate.Denominator = 1;
        d.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        d.SampleDesc.Count = 1;
        d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        // The buffer count goes with the swap effect: a single buffer that is copied out for
        // bitblt, and two for the flip model, which requires at least two.
        d.BufferCount = (flags & SCREEN_BITBLT) ? 1 : 2;
        d.OutputWindow = hwnd;
        // Made windowed even for exclusive full screen; ApplyFullscreenState makes the switch
        // afterwards, on the chosen output.
        d.Windowed = TRUE;
        d.SwapEffect = (flags & SCREEN_BITBLT) ? DXGI_SWAP_EFFECT_DISCARD : DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
        if (Graphics_DeviceLog() && (exclusive || !factory2))
            g_OutputChannel.Printf(exclusive
                                       ? "Using legacy CreateSwapChain API for exclusive fullscreen mode\n"
                                       : "IDXGIFactory2 not available, falling back to legacy CreateSwapChain API\n");
        d.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        IDXGISwapChain* chain = nullptr;
        hr = CHECKED("CreateSwapChain (legacy)", factory->CreateSwapChain(m_device, &d, &chain));
        if (FAILED(hr) || !chain) {
            D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "pDXGIFactory->CreateSwapChain (legacy fallback)", __FILE__,
                            __LINE__);
            SafeRelease(chain);
        } else {
            m_swapChain = chain;
            m_legacySwapChain = true;
            // This chain has no tearing flag, so TearingSupported must say no even if the factory
            // reported support a moment ago.
            m_tearing = false;
        }
    }
    // Keeps DXGI from switching to full screen on Alt+Enter by itself, which would change the mode
    // without the shared block knowing of it.
    if (m_swapChain) factory->MakeWindowAssociation(hwnd, DXGI_MWA_NO_ALT_ENTER);
    // False means the device was recreated in the meantime. Only the local DXGI references are
    // released then; the flags and the back buffer are left to whatever that recreation set up.
    if (m_swapChain && !ApplyFullscreenState(output, width, height, (flags & SCREEN_BITBLT) != 0)) {
        SafeRelease(factory2);
        SafeRelease(output);
        SafeRelease(factory);
        SafeRelease(adapter);
        SafeRelease(dxgiDevice);
        return m_swapChain != nullptr;
    }
    SafeRelease(factory2);
    SafeRelease(output);
    SafeRelease(factory);
    SafeRelease(adapter);
    SafeRelease(dxgiDevice);
    if (!m_swapChain) return false;
    // Recorded after the chain exists, with the bits added along the way. This is what the next
    // call compares, so saving the original request after a fallback would cause a new chain each
    // time.
    m_chainFlags = flags;
    m_vsyncAtCreation = vsync;
    g_Device.screenFlags = flags;
    if (!MakeBackBuffer()) {
        SafeRelease(m_swapChain);
        return false;
    }
    return true;
}

// The result is for the caller to judge, and nothing is reported here. Without a chain it is an
// invalid call.
GpuResult D3D11Device::Present(uint32_t syncInterval, uint32_t flags) {
    if (!m_swapChain) return GPU_DXGI_INVALID_CALL;
    // DXGI rejects a present with the tearing flag on a chain that was made without it, and legacy
    // chains are.
    if (m_legacySwapChain) flags &= ~uint32_t(DXGI_PRESENT_ALLOW_TEARING);
    HRESULT hr;
    if (Injected("Present", &hr)) return hr;
    hr = m_swapChain->Present(syncInterval, flags);
    // An occluded window is no error, so callers that test for failure or a lost device see an
    // ordinary success.
    return hr == DXGI_STATUS_OCCLUDED ? GPU_OK : hr;
}

// The output is looked up at each call and released again, so the wait follows the window to
// another monitor. Both a missing chain and a missing output give the same answer, and no waiting
// takes place.
GpuResult D3D11Device::WaitForVBlank() {
    if (!m_swapChain) return GPU_DXGI_NOT_CURRENTLY_AVAILABLE;
    IDXGIOutput* output = nullptr;
    if (FAILED(m_swapChain->GetContainingOutput(&output)) || !output) return GPU_DXGI_NOT_CURRENTLY_AVAILABLE;
    const HRESULT hr = output->WaitForVBlank();
    output->Release();
    return hr;
}

bool D3D11Device::FrameStatistics(uint32_t* presentCount, int64_t* syncTime) {
    if (!m_swapChain) return false;
    // The outputs are written only on success. DXGI has no figures in some states, so a caller has
    // to be ready for false.
    DXGI_FRAME_STATISTICS stats{};
    if (FAILED(m_swapChain->GetFrameStatistics(&stats))) return false;
    *presentCount = stats.PresentCount;
    *syncTime = stats.SyncQPCTime.QuadPart;
    return true;
}

// ---- buffers and shaders ----------------------------------------------------------------

GpuBuffer* D3D11Device::CreateVertexBuffer(uint32_t bytes, bool dynamic) {
    if (!m_device || bytes == 0) return nullptr;
    D3D11_BUFFER_DESC d{};
    d.ByteWidth = bytes;
    d.Usage = dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    d.CPUAccessFlags = dynamic ? D3D11_CPU_ACCESS_WRITE : 0;
    ID3D11Buffer* buffer = nullptr;
    const HRESULT hr = CHECKED("GR_D3D_Device->CreateBuffer", m_device->CreateBuffer(&d, nullptr, &buffer));
    if (FAILED(hr) || !buffer) {
        D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
        SafeRelease(buffer);
        return nullptr;
    }
    GpuBuffer* b = new GpuBuffer;
    b->buffer = buffer;
    return b;
}

void D3D11Device::ReleaseBuffer(GpuBuffer* buffer) {
    if (!buffer) return;
    SafeRelease(buffer->buffer);
    delete buffer;
}

// With `discard` the old contents are given up and fresh memory may be returned. Without it the
// caller promises not to write over bytes that earlier draws still use, and nothing checks this. A
// successful Map must be followed by Unmap before the buffer is drawn from.
void* D3D11Device::Map(GpuBuffer* buffer, bool discard) {
    if (!buffer || !buffer->buffer || !m_context) return nullptr;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr =
        CHECKED("GR_D3D_Context->Map", m_context->Map(buffer->buffer, 0,
                                                      discard ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE_NO_OVERWRITE,
                                                      0, &mapped));
    if (FAILED(hr) || !mapped.pData) {
        D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "GR_D3D_Context->Map", __FILE__, __LINE__);
        return nullptr;
    }
    return mapped.pData;
}

void D3D11Device::Unmap(GpuBuffer* buffer) {
    if (buffer && buffer->buffer && m_context) m_context->Unmap(buffer->buffer, 0);
}

void D3D11Device::UpdateBuffer(GpuBuffer* buffer, const void* data, uint32_t bytes) {
    if (!buffer || !buffer->buffer || !m_context || !data || bytes == 0) return;
    D3D11_BUFFER_DESC d{};
    buffer->buffer->GetDesc(&d);
    // Bytes beyond the end of the buffer are cut off, so an update cannot run past it.
    const UINT length = bytes < d.ByteWidth ? bytes : d.ByteWidth;
    if (d.BindFlags & D3D11_BIND_CONSTANT_BUFFER) {
        // Constant buffers are written whole.
        if (length == d.ByteWidth) m_context->UpdateSubresource(buffer->buffer, 0, nullptr, data, 0, 0);
        return;
    }
    // For a buffer the box counts bytes along x, so this writes bytes 0 up to `length` and leaves
    // the rest as it was.
    const D3D11_BOX box{0, 0, 0, length, 1, 1};
    m_context->UpdateSubresource(buffer->buffer, 0, &box, data, 0, 0);
}

// Stage 0 makes a vertex shader and other values make a pixel shader. A failure gives null without
// a report, so the caller has to tell the user.
GpuShader* D3D11Device::CreateShader(int32_t stage, const void* bytecode, uint32_t size) {
    if (!m_device || !bytecode || size == 0) return nullptr;
    GpuShader* s = new GpuShader;
    const HRESULT hr =
        stage == 0 ? CHECKED("CreateVertexShader", m_device->CreateVertexShader(bytecode, size, nullptr, &s->vertex))
                   : CHECKED("CreatePixelShader", m_device->CreatePixelShader(bytecode, size, nullptr, &s->pixel));
    if (FAILED(hr)) {
        delete s;
        return nullptr;
    }
    return s;
}

void D3D11Device::ReleaseShader(GpuShader* shader) {
    if (!shader) return;
    SafeRelease(shader->vertex);
    SafeRelease(shader->pixel);
    delete shader;
}

GpuBuffer* D3D11Device::CreateConstantBuffer(uint32_t bytes) {
    if (!m_device || bytes == 0) return nullptr;
    D3D11_BUFFER_DESC d{};
    // Direct3D takes constant buffer sizes in steps of 16 bytes: 20 becomes (20 + 15) / 16 * 16 =
    // 32, and 64 stays 64. UpdateBuffer writes such a buffer whole, so the data handed to it must
    // cover the rounded size.
    d.ByteWidth = (bytes + 15) / 16 * 16;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    GpuBuffer* b = new GpuBuffer;
    const HRESULT hr = CHECKED("GR_D3D_Device->CreateBuffer", m_device->CreateBuffer(&d, nullptr, &b->buffer));
    if (FAILED(hr)) {
        D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
        delete b;
        return nullptr;
    }
    return b;
}

// Each element becomes a per-vertex input from buffer slot 0, the one slot Draw fills. Direct3D
// checks the elements against the inputs of the vertex shader whose bytecode is given, so a layout
// belongs to shaders with matching inputs.
GpuInputLayout* D3D11Device::CreateInputLayout(const GpuInputElement* elements, int32_t count, const void* bytecode,
                                               uint32_t size) {
    // 32 is the length of the local array and also the most elements Direct3D 11 accepts.
    if (!m_device || !elements || count <= 0 || count > 32 || !bytecode || size == 0) return nullptr;
    D3D11_INPUT_ELEMENT_DESC desc[32];
    for (int32_t i = 0; i < count; ++i)
        desc[i] = {VertexUsage_SemanticName(elements[i].usage),
                   UINT(elements[i].semanticIndex),
                   DXGI_FORMAT(elements[i].dxgiFormat),
                   0,
                   elements[i].offset,
                   D3D11_INPUT_PER_VERTEX_DATA,
                   0};
    ID3D11InputLayout* layout = nullptr;
    const HRESULT hr = CHECKED("GR_D3D_Device->CreateInputLayout",
                               m_device->CreateInputLayout(desc, UINT(count), bytecode, size, &layout));
    if (FAILED(hr) || !layout) return nullptr;
    return new GpuInputLayout{layout};
}

void D3D11Device::ReleaseInputLayout(GpuInputLayout* layout) {
    if (!layout) return;
    SafeRelease(layout->layout);
    delete layout;
}

// May be called again at any time, since the old set is released first. One failure does not stop
// the rest: the failed entry is left null, the others are made, and the result is false if
// anything is missing.
bool D3D11Device::CreateBuiltinShaders() {
    ReleaseBuiltinShaders();
    if (!m_device) return false;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        // The pairs are reached by adding 0 to 3 to the first vertex and first pixel entry, so
        // each group must keep its four entries together and in the same order as the other.
        const BuiltinShaderCode& vs = g_BuiltinShaderCode[BUILTIN_VS_UNLIT + i];
        const BuiltinShaderCode& ps = g_BuiltinShaderCode[BUILTIN_PS_UNLIT + i];
        HRESULT hr = CHECKED("CreateVertexShader", m_device->CreateVertexShader(vs.bytes, vs.size, nullptr, &m_vs[i]));
        if (FAILED(hr)) {
            D3D_CheckResult(hr, "", __FILE__, __LINE__);
            m_vs[i] = nullptr;
            ok = false;
        }
        hr = CHECKED("CreatePixelShader", m_device->CreatePixelShader(ps.bytes, ps.size, nullptr, &m_ps[i]));
        if (FAILED(hr)) {
            D3D_CheckResult(hr, "", __FILE__, __LINE__);
            m_ps[i] = nullptr;
            ok = false;
        }
    }
    const D3D11_INPUT_ELEMENT_DESC f16[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    const D3D11_INPUT_ELEMENT_DESC f24[] = {
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    const D3D11_INPUT_ELEMENT_DESC f36[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    struct LayoutJob {
        const D3D11_INPUT_ELEMENT_DESC* desc;
        UINT count;
        int32_t shader;
        ID3D11InputLayout** out;
    };
    // Each layout is checked against one built-in vertex shader that reads those inputs. The
    // bytecode is needed only for this check and is not kept by the layout.
    const LayoutJob jobs[] = {{f36, 4, BUILTIN_VS_UNLIT, &m_layout36},
                              {f16, 2, BUILTIN_VS_UNTEXTURED, &m_layout16},
                              {f24, 3, BUILTIN_VS_TEXTURED, &m_layout24}};
    for (const LayoutJob& j : jobs) {
        const BuiltinShaderCode& code = g_BuiltinShaderCode[j.shader];
        const HRESULT hr = CHECKED("GR_D3D_Device->CreateInputLayout",
                                   m_device->CreateInputLayout(j.desc, j.count, code.bytes, code.size, j.out));
        if (FAILED(hr)) {
            D3D_CheckResult(hr, "GR_D3D_Device->CreateInputLayout", __FILE__, __LINE__);
            *j.out = nullptr;
            ok = false;
        }
    }
    return ok;
}

void D3D11Device::ReleaseBuiltinShaders() {
    for (auto& s : m_vs) SafeRelease(s);
    for (auto& s : m_ps) SafeRelease(s);
    SafeRelease(m_layout16);
    SafeRelease(m_layout24);
    SafeRelease(m_layout36);
}

// ---- textures and targets -------------------------------------------------------------------

namespace {

// Handles a partly filled D3DTexture as well, since null members are passed over. PrepareTexture
// relies on this when a step fails halfway.
void ReleaseObjects(D3DTexture* t) {
    SafeRelease(t->rtv);
    SafeRelease(t->srv);
    SafeRelease(t->texture);
    SafeRelease(t->dsv);
    SafeRelease(t->depth);
    SafeRelease(t->msaa);
}

// The sample count a target of that DXGI format takes at the requested
// antialias level: the level when the device has quality levels for it
// (and for the depth buffer that goes with it), else 1.
UINT TargetSamples(ID3D11Device* device, DXGI_FORMAT format, bool withDepth) {
    const int32_t level = g_Device.antialiasLevel;
    // Below 2 there is nothing to multisample, and 16 is taken as the upper limit. A level the
    // device refuses falls straight to 1 without trying smaller ones: 8 without support gives 1,
    // not 4.
    if (level < 2 || level > 16) return 1;
    UINT quality = 0;
    HRESULT hr = CHECKED("GR_D3D_Device->CheckMultisampleQualityLevels",
                         device->CheckMultisampleQualityLevels(format, UINT(level), &quality));
    if (FAILED(hr)) D3D_CheckResult(hr, "GR_D3D_Device->CheckMultisampleQualityLevels", __FILE__, __LINE__);
    if (FAILED(hr) || quality == 0) return 1;
    if (withDepth) {
        // Colour and depth bound together must have the same sample count, so the level counts
        // only when the depth format takes it too.
        quality = 0;
        hr = device->CheckMultisampleQualityLevels(DXGI_FORMAT_D24_UNORM_S8_UINT, UINT(level), &quality);
        if (FAILED(hr) || quality == 0) return 1;
    }
    return UINT(level);
}

}  // namespace

// Creates the device objects of a texture from its CPU data: texture, optional multisampled copy,
// uploaded levels, then the views and a depth buffer. Does nothing if they exist, so it can be
// called before each use. texture->device is set only when every step has succeeded.
bool D3D11Device::PrepareTexture(CTexture* texture) {
    if (!m_device || !texture) return false;
    if (texture->device) return true;
    const int32_t dxgi = Texture_FormatToDXGI(texture->format);
    if (dxgi == 0) {
        g_OutputChannel.Printf("Texture format %d has no device format\n", texture->format);
        return false;
    }
    if (texture->width < 1 || texture->height < 1 || texture->width > TEXTURE_MAX_DIMENSION ||
        texture->height > TEXTURE_MAX_DIMENSION) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
                      "maximum allowable dimension (%d)\n",
                      texture->width, texture->height, TEXTURE_MAX_DIMENSION);
        Platform_MessageBoxUtf8(text);
        return false;
    }
    const bool depth = (texture->flags & TEXTURE_FLAG_DEPTH) != 0;
    const bool chain = (texture->flags & TEXTURE_FLAG_MIP_CHAIN) != 0;
    // Levels: never more than the halvings down to 1 x 1 allow.
    int32_t levels = texture->deviceLevels > 1 && !depth && !texture->renderTarget ? texture->deviceLevels : 1;
    const int32_t most = Texture_GeneratedLevels(texture->width, texture->height, 0);
    if (levels > most) levels = most;
    // Without a pre-built chain the lower levels have to be computed, and the filter works on
    // RGBA8 pixels. For another format, or without pixels, only level 0 is made, so that no level
    // stays without contents.
    if (!chain && levels > 1 && (texture->format != TEXTURE_FORMAT_RGBA8 || texture->pixels.empty())) levels = 1;

    D3DTexture* t = new D3DTexture;
    D3D11_TEXTURE2D_DESC d{};
    d.Width = UINT(texture->width);
    d.Height = UINT(texture->height);
    d.MipLevels = UINT(levels);
    d.ArraySize = 1;
    // The typeless format lets one texture carry two views: a depth-stencil view for drawing and a
    // red 24-bit view for shaders. Direct3D does not allow a typed depth format to be bound as a
    // shader resource.
    d.Format = depth ? DXGI_FORMAT_R24G8_TYPELESS : DXGI_FORMAT(dxgi);
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    // Multisampled targets draw into a copy of their own, resolved into the
    // texture shaders sample; a multisampled depth texture is one texture.
    const UINT samples = depth                   ? TargetSamples(m_device, DXGI_FORMAT_D24_UNORM_S8_UINT, false)
                         : texture->renderTarget ? TargetSamples(m_device, DXGI_FORMAT(dxgi), true)
                                                 : 1;
    if (depth) d.SampleDesc.Count = samples;
    // A multisampled render target leaves the bind flag off here, because drawing goes to the
    // separate `msaa` texture and this one only receives the resolve.
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE | (depth ? D3D11_BIND_DEPTH_STENCIL : 0) |
                  (texture->renderTarget && samples == 1 ? D3D11_BIND_RENDER_TARGET : 0);
    t->format = d.Format;
    HRESULT hr = CHECKED("GR_D3D_Device->CreateTexture2D", m_device->CreateTexture2D(&d, nullptr, &t->texture));
    const char* failed = "GR_D3D_Device->CreateTexture2D";
    // Turns a success without an object into an error, so that the single test of `hr` at the end
    // is enough.
    if (SUCCEEDED(hr) && !t->texture) hr = E_FAIL;
    if (SUCCEEDED(hr) && texture->renderTarget && samples > 1) {
        D3D11_TEXTURE2D_DESC md = d;
        md.SampleDesc.Count = samples;
        md.SampleDesc.Quality = 0;
        md.BindFlags = D3D11_BIND_RENDER_TARGET;
        hr = CHECKED("GR_D3D_Device->CreateTexture2D", m_device->CreateTexture2D(&md, nullptr, &t->msaa));
        if (SUCCEEDED(hr) && !t->msaa) hr = E_FAIL;
    }
    if (SUCCEEDED(hr) && !depth) {
        // Level 0 from the CPU copy, the levels below from a pre-built chain
        // or by box filtering the RGBA8 copy.
        int64_t w = texture->width, h = texture->height;
        if (!texture->pixels.empty()) {
            D3D11_BOX box{0, 0, 0, UINT(w), UINT(h), 1};
            // The CPU pixels are 32-bit values, hence 4 bytes per pixel and w * 4 per row with no
            // padding.
            m_context->UpdateSubresource(t->texture, 0, &box, texture->pixels.data(), UINT(w * 4), UINT(w * h * 4));
            if (levels > 1) {
                // `a` is a working copy, so the texture's own pixels are not changed, and `b` has
                // room for level 1, the largest level computed. For 8 x 4 that is 4 * 2 = 8
                // entries. After each swap `b` is the buffer of the larger level before, so it
                // stays big enough.
                std::vector<uint32_t> a(texture->pixels), b(size_t(w / 2 > 1 ? w / 2 : 1) * size_t(h / 2 > 1 ? h / 2 : 1));
                int32_t cw = int32_t(w), ch = int32_t(h);
                for (int32_t i = 1; i < levels && (cw > 1 || ch > 1); ++i) {
                    int32_t nw = 0, nh = 0;
                    Texture_BoxFilterLevel(a.data(), cw, ch, b.data(), &nw, &nh);
                    D3D11_BOX lb{0, 0, 0, UINT(nw), UINT(nh), 1};
                    m_context->UpdateSubresource(t->texture, UINT(i), &lb, b.data(), UINT(nw) * 4,
                                                 UINT(nw) * UINT(nh) * 4);
                    a.swap(b);
                    cw = nw, ch = nh;
                }
                texture->flags |= TEXTURE_FLAG_HAS_MIPS;
            }
        } else if (!texture->raw.empty()) {
            size_t offset = 0;
            for (int32_t i = 0; i < levels; ++i) {
                const int64_t bytes = Texture_LevelBytes(texture->format, w, h);
                // A level that would read past the end of the raw data is not uploaded, so a
                // truncated chain cannot cause a read beyond it.
                if (bytes > 0 && offset + size_t(bytes) <= texture->raw.size()) {
                    // The box is the level's own size (whole blocks for the
                    // compressed formats, whose levels are 4-aligned above 4).
                    const UINT lw = UINT(texture->width >> i) ? UINT(texture->width >> i) : 1u;
                    // Halving stops at 1 in each direction on its own: level 3 of a 16 x 4 texture
                    // is 16 >> 3 = 2 wide and 4 >> 3 = 0 high, which becomes 2 x 1.
                    const UINT lh = UINT(texture->height >> i) ? UINT(texture->height >> i) : 1u;
                    const D3D11_BOX box{0, 0, 0, lw, lh, 1};
                    m_context->UpdateSubresource(t->texture, UINT(i), &box, texture->raw.data() + offset,
                                                 UINT(Texture_RowPitch(texture->format, w)), UINT(bytes));
                    offset += size_t(bytes);
                }
                w /= 2;
                h /= 2;
            }
            if (levels > 1) texture->flags |= TEXTURE_FLAG_HAS_MIPS;
        }
    }
    if (SUCCEEDED(hr)) {
        failed = "GR_D3D_Device->CreateShaderResourceView";
        D3D11_SHADER_RESOURCE_VIEW_DESC sv{};
        // Shaders see the 24 depth bits as a value from 0 to 1 in red; the stencil bits are hidden
        // from this view.
        sv.Format = depth ? DXGI_FORMAT_R24_UNORM_X8_TYPELESS : DXGI_FORMAT(dxgi);
        // A multisampled texture needs the matching view type. That type has no mip fields, so the
        // two set below then have no effect.
        sv.ViewDimension = depth && samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
        sv.Texture2D.MostDetailedMip = 0;
        sv.Texture2D.MipLevels = UINT(levels);
        hr = CHECKED("GR_D3D_Device->CreateShaderResourceView", m_device->CreateShaderResourceView(t->texture, &sv, &t->srv));
    }
    if (SUCCEEDED(hr) && depth) {
        failed = "GR_D3D_Device->CreateDepthStencilView";
        D3D11_DEPTH_STENCIL_VIEW_DESC dv{};
        // The typed reading of the same bits that the shader view reads as red, this time with the
        // stencil included.
        dv.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
        dv.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
        hr = CHECKED("GR_D3D_Device->CreateDepthStencilView", m_device->CreateDepthStencilView(t->texture, &dv, &t->dsv));
    }
    if (SUCCEEDED(hr) && texture->renderTarget) {
        failed = "GR_D3D_Device->CreateRenderTargetView";
        hr = CHECKED("GR_D3D_Device->CreateRenderTargetView",
                     m_device->CreateRenderTargetView(t->msaa ? t->msaa : t->texture, nullptr, &t->rtv));
        // A depth-stencil buffer of the same size and samples goes with the target.
        D3D11_TEXTURE2D_DESC dd = d;
        dd.MipLevels = 1;
        dd.Format = DXGI_FORMAT_R24G8_TYPELESS;
        dd.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        dd.SampleDesc.Count = samples;
        dd.SampleDesc.Quality = 0;
        if (SUCCEEDED(hr)) {
            failed = "GR_D3D_Device->CreateTexture2D";
            hr = CHECKED("GR_D3D_Device->CreateTexture2D", m_device->CreateTexture2D(&dd, nullptr, &t->depth));
        }
        D3D11_DEPTH_STENCIL_VIEW_DESC dv{};
        dv.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
        dv.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
        if (SUCCEEDED(hr)) {
            failed = "GR_D3D_Device->CreateDepthStencilView";
            hr = CHECKED("GR_D3D_Device->CreateDepthStencilView",
                         m_device->CreateDepthStencilView(t->depth, &dv, &t->dsv));
        }
    }
    if (FAILED(hr)) {
        // Nothing half-made is kept: the texture stays without device objects.
        D3D_CheckResult(hr, failed, __FILE__, __LINE__);
        ReleaseObjects(t);
        delete t;
        // The upload may have set the flag before a later step failed. With the device texture
        // gone there are no mips to speak of.
        texture->flags &= ~TEXTURE_FLAG_HAS_MIPS;
        return false;
    }
    texture->device = t;
    // Tells the rest of the program what was really made, which can be 1 although a higher
    // antialias level was asked for.
    texture->sampleCount = int32_t(samples);
    texture->resolvePending = false;
    return true;
}

void D3D11Device::ResolveTexture(CTexture* texture) {
    if (!m_context || !texture || !texture->device) return;
    D3DTexture* t = static_cast<D3DTexture*>(texture->device);
    // Copies the averaged samples into the texture that shaders and ReadPixels use. Without a
    // multisampled copy there is nothing to do. resolvePending is not changed here, so keeping it
    // right is up to the caller.
    if (t->msaa) m_context->ResolveSubresource(t->texture, 0, t->msaa, 0, t->format);
}

// Takes the texture out of each place that borrows its views before releasing them: the known
// clear values, the targets and the shader slots. After that the texture is as it was before
// PrepareTexture and can be prepared again.
void D3D11Device::ReleaseTexture(CTexture* texture) {
    if (!texture || !texture->device) return;
    // A later view may take the address of this one.
    ForgetCleanDepth(nullptr);
    D3DTexture* t = static_cast<D3DTexture*>(texture->device);
    bool targetGone = m_targetRtv && m_targetRtv == t->rtv;
    for (ID3D11RenderTargetView*& v : m_extraRtv)
        if (v && v == t->rtv) v = nullptr, targetGone = true;
    if (m_targetDsv && m_targetDsv == t->dsv) targetGone = true;
    // One lost target unbinds the whole set, since the attachments are bound as a group. Targets
    // have to be set again before the next draw.
    if (targetGone) {
        if (m_context) m_context->OMSetRenderTargets(0, nullptr, nullptr);
        m_targetRtv = nullptr;
        m_targetDsv = nullptr;
        m_depthInOutput = false;
        for (ID3D11RenderTargetView*& v : m_extraRtv) v = nullptr;
    }
    if (m_context)
        for (UINT stage = 0; stage < 8; ++stage)
            if (m_stageSrv[stage] && m_stageSrv[stage] == t->srv) {
                // Direct3D keeps its own reference to a bound view, so without this the texture
                // would live on in the slot.
                ID3D11ShaderResourceView* none = nullptr;
                m_context->PSSetShaderResources(stage, 1, &none);
                m_stageSrv[stage] = nullptr;
            }
    ReleaseObjects(t);
    delete t;
    texture->device = nullptr;
    texture->sampleCount = 1;
    texture->resolvePending = false;
}

// A null texture, or one without device objects, empties the stage. The texture is not prepared
// here, so that must have happened before. The recorded view and the bound one change together,
// because other methods search the record.
void D3D11Device::BindTexture(int32_t stage, CTexture* texture) {
    if (!m_context || stage < 0 || stage >= 8) return;
    ID3D11ShaderResourceView* srv = texture && texture->device ? static_cast<D3DTexture*>(texture->device)->srv : nullptr;
    m_stageSrv[stage] = srv;
    m_context->PSSetShaderResources(UINT(stage), 1, &srv);
}

// With a null colour the back buffer becomes the target. `depthStencil` means the depth buffer
// that PrepareTexture made along with the colour texture, which is why the same texture is passed
// twice.
void D3D11Device::SetRenderTarget(CTexture* colour, bool depthStencil) {
    CTexture* colours[4] = {colour, nullptr, nullptr, nullptr};
    SetRenderTargets(colours, depthStencil ? colour : nullptr);
}

// Unprepared textures count as absent. The views to be drawn into are first taken out of the
// shader slots, because Direct3D would otherwise unbind them on its own and m_stageSrv would no
// longer tell the truth.
void D3D11Device::SetRenderTargets(CTexture* const colours[4], CTexture* depth) {
    if (!m_context) return;
    ID3D11RenderTargetView* rtvs[4] = {};
    bool any = false;
    for (int32_t i = 0; i < 4; ++i) {
        if (!colours[i] || !colours[i]->device) continue;
        D3DTexture* t = static_cast<D3DTexture*>(colours[i]->device);
        rtvs[i] = t->rtv;
        any = any || t->rtv;
        // A target is never sampled while it is drawn into.
        for (UINT stage = 0; stage < 8; ++stage)
            if (m_stageSrv[stage] && m_stageSrv[stage] == t->srv) {
                ID3D11ShaderResourceView* none = nullptr;
                m_context->PSSetShaderResources(stage, 1, &none);
                m_stageSrv[stage] = nullptr;
            }
    }
    ID3D11DepthStencilView* dsv = depth && depth->device ? static_cast<D3DTexture*>(depth->device)->dsv : nullptr;
    // Only a depth texture needs this check: its shader view and depth view share one resource.
    // The depth buffer belonging to a colour target has no shader view.
    if (depth && depth->device && (depth->flags & TEXTURE_FLAG_DEPTH))
        for (UINT stage = 0; stage < 8; ++stage)
            if (m_stageSrv[stage] && m_stageSrv[stage] == static_cast<D3DTexture*>(depth->device)->srv) {
                ID3D11ShaderResourceView* none = nullptr;
                m_context->PSSetShaderResources(stage, 1, &none);
                m_stageSrv[stage] = nullptr;
            }
    // The back buffer stands in only when nothing was given. A depth view alone is a valid choice
    // and leaves the colour empty, for passes that write depth only.
    if (!any && !dsv) rtvs[0] = m_backBufferView;
    m_targetRtv = rtvs[0];
    for (int32_t i = 1; i < 4; ++i) m_extraRtv[i - 1] = rtvs[i];
    m_targetDsv = dsv;
    m_depthBound = dsv != nullptr;
    // Whether the depth view goes in now depends on the current depth-stencil state; if it stays
    // out, Draw puts it in when a later state needs it.
    BindOutput(m_depthStateUses);
}

// A draw whose depth-stencil state neither tests nor writes gives the same
// pixels with the target's depth-stencil view in the output stage or not; it
// is left out until a draw needs it. Under Wine each set of attachments is a
// framebuffer object of its own, and its software renderer draws everything
// queued at each change of them: a colour clear (made with the colour alone)
// followed by 2D draws with the depth view bound cost a second round of its
// threads per target and frame.
void D3D11Device::BindOutput(bool withDepth) {
    // All four slots are passed each time, nulls included, so that an extra target from an earlier
    // set does not stay bound.
    ID3D11RenderTargetView* rtvs[4] = {m_targetRtv, m_extraRtv[0], m_extraRtv[1], m_extraRtv[2]};
    m_depthInOutput = withDepth && m_targetDsv;
    m_context->OMSetRenderTargets(4, rtvs, m_depthInOutput ? m_targetDsv : nullptr);
}

// Writes a rectangle of level 0 and no other level. A rectangle not wholly inside the texture is
// ignored and not clipped. `rowPitch` is the distance in bytes between rows of `data`, which may
// be wider than the rectangle.
void D3D11Device::UploadRect(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, const void* data,
                             uint32_t rowPitch) {
    if (!m_context || !texture || !texture->device || !data || w <= 0 || h <= 0) return;
    if (Texture_FormatIsBlockCompressed(texture->format) || (texture->flags & TEXTURE_FLAG_DEPTH)) return;
    // The sum is done in 64 bits, so a huge width cannot wrap round and pass. With a width of 256,
    // x = 250 and w = 10 gives 260 and is refused.
    if (x < 0 || y < 0 || int64_t(x) + w > texture->width || int64_t(y) + h > texture->height) return;
    const D3D11_BOX box{UINT(x), UINT(y), 0, UINT(x + w), UINT(y + h), 1};
    m_context->UpdateSubresource(static_cast<D3DTexture*>(texture->device)->texture, 0, &box, data, rowPitch,
                                 rowPitch * UINT(h));
}

namespace {

// A staging copy of a depth texture, mapped; null (reported) when it cannot be made.
ID3D11Texture2D* MapDepthStaging(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* source,
                                 bool write, D3D11_MAPPED_SUBRESOURCE* mapped) {
    D3D11_TEXTURE2D_DESC d{};
    source->GetDesc(&d);
    d.MipLevels = 1;
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ | (write ? D3D11_CPU_ACCESS_WRITE : 0);
    d.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    HRESULT hr = CHECKED("GR_D3D_Device->CreateTexture2D", device->CreateTexture2D(&d, nullptr, &staging));
    if (FAILED(hr) || !staging) {
        D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
        return nullptr;
    }
    context->CopyResource(staging, source);
    // Mapping for reading waits until the GPU has finished the copy, so a depth read stalls the
    // frame.
    hr = CHECKED("GR_D3D_Context->Map",
                 context->Map(staging, 0, write ? D3D11_MAP_READ_WRITE : D3D11_MAP_READ, 0, mapped));
    if (FAILED(hr)) {
        D3D_CheckResult(hr, "GR_D3D_Context->Map", __FILE__, __LINE__);
        staging->Release();
        return nullptr;
    }
    return staging;
}

}  // namespace

// Gives whole 32-bit words, with the depth in the low 24 bits and the stencil in the high 8. `out`
// must have room for width * height of them.
bool D3D11Device::ReadDepthWords(CTexture* texture, uint32_t* out) {
    if (!m_context || !texture || !texture->device || !(texture->flags & TEXTURE_FLAG_DEPTH)) return false;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ID3D11Texture2D* staging =
        MapDepthStaging(m_device, m_context, static_cast<D3DTexture*>(texture->device)->texture, false, &mapped);
    if (!staging) return false;
    // Copied row by row because the mapped rows can be longer than the texture is wide: RowPitch
    // is chosen by the driver, while `out` has no gaps.
    for (int32_t r = 0; r < texture->height; ++r)
        std::memcpy(out + size_t(r) * size_t(texture->width),
                    static_cast<const uint8_t*>(mapped.pData) + size_t(r) * mapped.RowPitch, size_t(texture->width) * 4);
    m_context->Unmap(staging, 0);
    staging->Release();
    return true;
}

bool D3D11Device::WriteDepthWords(CTexture* texture, const uint32_t* depth) {
    if (!m_context || !texture || !texture->device || !(texture->flags & TEXTURE_FLAG_DEPTH)) return false;
    // The contents change here without a draw. A remembered clear value would make Clear skip a
    // clear that is now needed.
    ForgetCleanDepth(nullptr);
    ID3D11Texture2D* target = static_cast<D3DTexture*>(texture->device)->texture;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ID3D11Texture2D* staging = MapDepthStaging(m_device, m_context, target, true, &mapped);
    if (!staging) return false;
    for (int32_t r = 0; r < texture->height; ++r) {
        // Replaces the low 24 bits and keeps the stencil byte. A stored 0x05123456 with a new
        // depth word 0xFFABCDEF becomes 0x05ABCDEF.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(mapped.pData) + size_t(r) * mapped.RowPitch);
        for (int32_t x = 0; x < texture->width; ++x)
            row[x] = (row[x] & 0xFF000000u) | (depth[size_t(r) * size_t(texture->width) + size_t(x)] & 0xFFFFFFu);
    }
    m_context->Unmap(staging, 0);
    m_context->CopyResource(target, staging);
    staging->Release();
    return true;
}

// Reads level 0 of the texture shaders sample, so a multisampled target has to be resolved first
// to show its latest drawing. `out` receives w * h pixels without gaps, top row first, and must be
// large enough. The call waits for the GPU.
bool D3D11Device::ReadPixels(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) {
    if (!m_device || !texture || !texture->device || w <= 0 || h <= 0) return false;
    if (Texture_FormatIsBlockCompressed(texture->format) || (texture->flags & TEXTURE_FLAG_DEPTH)) return false;
    if (x < 0 || y < 0 || int64_t(x) + w > texture->width || int64_t(y) + h > texture->height) return false;
    D3DTexture* t = static_cast<D3DTexture*>(texture->device);
    D3D11_TEXTURE2D_DESC d{};
    // Starting from the real description carries the format over; the other fields are then set to
    // what a small CPU-readable copy needs.
    t->texture->GetDesc(&d);
    d.Width = UINT(w);
    d.Height = UINT(h);
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.SampleDesc.Count = 1;
    d.SampleDesc.Quality = 0;
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    d.MiscFlags = 0;
    // A one-pixel read reuses the kept staging texture when its format matches.
    const bool onePixel = w == 1 && h == 1;
    ID3D11Texture2D* staging = nullptr;
    if (onePixel && m_pixelStaging) {
        D3D11_TEXTURE2D_DESC kept{};
        m_pixelStaging->GetDesc(&kept);
        // A kept texture of another format is released and nulled here, so the branch below makes
        // a new one and keeps that in its place.
        if (kept.Format == d.Format) staging = m_pixelStaging;
        else SafeRelease(m_pixelStaging);
    }
    HRESULT hr = S_OK;
    if (!staging) {
        hr = CHECKED("GR_D3D_Device->CreateTexture2D", m_device->CreateTexture2D(&d, nullptr, &staging));
        if (FAILED(hr) || !staging) {
            D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
            return false;
        }
        if (onePixel) m_pixelStaging = staging;
    }
    // Released unless it is the kept one.
    auto done = [&] {
        // Called on each way out after this point, so that a texture made for one read does not
        // leak and the kept one survives.
        if (staging != m_pixelStaging) staging->Release();
    };
    D3D11_BOX box{UINT(x), UINT(y), 0, UINT(x + w), UINT(y + h), 1};
    // The copy lands at 0, 0 of the staging texture, so the rows below are read from its start and
    // not from x, y.
    m_context->CopySubresourceRegion(staging, 0, 0, 0, 0, t->texture, 0, &box);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    hr = CHECKED("GR_D3D_Context->Map", m_context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
    if (FAILED(hr)) {
        D3D_CheckResult(hr, "GR_D3D_Context->Map", __FILE__, __LINE__);
        done();
        return false;
    }
    const size_t row = size_t(w) * size_t(Surface_FormatBytesPerPixel(texture->format));
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(static_cast<uint8_t*>(out) + size_t(r) * row,
                    static_cast<const uint8_t*>(mapped.pData) + size_t(r) * mapped.RowPitch, row);
    m_context->Unmap(staging, 0);
    done();
    return true;
}

// ---- states -------------------------------------------------------------------------------

void D3D11Device::UpdateConstants(BuiltinConstantBuffer which, const void* data, uint32_t bytes) {
    if (!m_device || which < 0 || which >= CB_COUNT) return;
    // Sizes in the order of the enum. An update of another size is ignored, so a change to a
    // shader's constants must be made here as well, and `data` in ConstantCopy must hold the
    // largest.
    static const UINT sizes[CB_COUNT] = {192, 16, 528, 32};
    if (bytes != sizes[which] || !data) return;
    // Under Wine, writing a constant buffer that is bound (or was drawn with
    // since the last flush) makes the software renderer draw all it has
    // queued and wait for it: its threads are woken and waited for once more
    // per write. So a copy that already holds these contents is bound as it
    // is; otherwise the copy bound longest ago, never the one in the slot, is
    // written.
    ConstantCopy* copies = m_constantCopies[which];
    ConstantCopy* chosen = nullptr;
    for (int32_t i = 0; i < kConstantCopies && !chosen; ++i)
        if (copies[i].known && std::memcmp(copies[i].data, data, bytes) == 0) chosen = &copies[i];
    if (!chosen) {
        for (int32_t i = 0; i < kConstantCopies; ++i) {
            ConstantCopy& c = copies[i];
            // The buffer test comes first because a slot can still be empty: without it, null
            // would equal null and an unused copy would be skipped.
            if (c.buffer && c.buffer == m_constants[which]) continue;
            // A copy without a buffer wins over used ones and ends the search; otherwise the
            // smallest `used` wins. With uses 5, 6, 7 and 8, where 8 is in the slot, the copy with
            // 5 is taken. One copy at most is skipped, so something is always chosen.
            if (!chosen || !c.buffer || (chosen->buffer && c.used < chosen->used)) chosen = &c;
            if (!c.buffer) break;
        }
        if (!chosen->buffer) {
            D3D11_BUFFER_DESC d{};
            d.ByteWidth = sizes[which];
            d.Usage = D3D11_USAGE_DEFAULT;
            d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
            const HRESULT hr =
                CHECKED("GR_D3D_Device->CreateBuffer", m_device->CreateBuffer(&d, nullptr, &chosen->buffer));
            if (FAILED(hr) || !chosen->buffer) {
                D3D_CheckResult(FAILED(hr) ? hr : E_FAIL, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
                chosen->buffer = nullptr;
                // Without a buffer the slot keeps its earlier one, so draws go on with the
                // previous constants. The copy stays empty and is tried again later.
                return;
            }
        }
        m_context->UpdateSubresource(chosen->buffer, 0, nullptr, data, 0, 0);
        // The CPU copy must mirror the device buffer byte for byte, since later calls trust it to
        // decide that no write is needed.
        std::memcpy(chosen->data, data, bytes);
        chosen->known = true;
    }
    chosen->used = ++m_constantClock;
    // A game shader's buffers put in the slots are replaced before the next
    // built-in draw (Draw), so the slot still holds a buffer bound here.
    if (m_constants[which] == chosen->buffer) return;
    ID3D11Buffer* b = chosen->buffer;
    m_constants[which] = b;
    // The slot numbers must agree with the registers in the built-in shaders and with the
    // restoring calls in Draw. Vertex and pixel stages count their slots separately, which is why
    // 0 appears twice.
    switch (which) {
        case CB_VERTEX_MATRICES: m_context->VSSetConstantBuffers(0, 1, &b); break;
        case CB_VERTEX_MATERIAL: m_context->VSSetConstantBuffers(1, 1, &b); break;
        case CB_VERTEX_LIGHTS: m_context->VSSetConstantBuffers(2, 1, &b); break;
        default: m_context->PSSetConstantBuffers(0, 1, &b); break;
    }
}

void D3D11Device::SetBlendState(const GpuBlendDesc& desc) {
    if (!m_device) return;
    // Drops this object's reference only. The cache has its own, so the state is not destroyed
    // between two uses.
    SafeRelease(m_blend);
    D3D11_BLEND_DESC d{};
    // Only entry 0 is filled. Independent blending is off in the zeroed description, so Direct3D
    // applies this entry to all colour targets.
    d.RenderTarget[0].BlendEnable = desc.enable;
    d.RenderTarget[0].SrcBlend = D3D11_BLEND(desc.srcColour);
    d.RenderTarget[0].DestBlend = D3D11_BLEND(desc.destColour);
    d.RenderTarget[0].BlendOp = D3D11_BLEND_OP(desc.opColour);
    d.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND(desc.srcAlpha);
    d.RenderTarget[0].DestBlendAlpha = D3D11_BLEND(desc.destAlpha);
    d.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP(desc.opAlpha);
    d.RenderTarget[0].RenderTargetWriteMask = UINT8(desc.writeMask & 15);
    m_blend = m_blendCache.Get(d, [&](const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) {
        const HRESULT hr = CHECKED("GR_D3D_Device->CreateBlendState", m_device->CreateBlendState(desc, out));
        if (FAILED(hr)) D3D_CheckResult(hr, "GR_D3D_Device->CreateBlendState", __FILE__, __LINE__);
        return hr;
    });
    const float factor[4] = {0, 0, 0, 0};
    // A null state after a failure selects Direct3D's default, which does not blend. The mask lets
    // every sample through.
    m_context->OMSetBlendState(m_blend, factor, 0xFFFFFFFFu);
}

void D3D11Device::SetDepthStencilState(const GpuDepthStencilDesc& desc) {
    if (!m_device) return;
    SafeRelease(m_depthStencil);
    D3D11_DEPTH_STENCIL_DESC d{};
    d.DepthEnable = desc.depthEnable;
    d.DepthWriteMask = desc.depthWrite ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    d.DepthFunc = D3D11_COMPARISON_FUNC(desc.depthFunc);
    d.StencilEnable = desc.stencilEnable;
    d.StencilReadMask = desc.readMask;
    d.StencilWriteMask = desc.writeMask;
    d.FrontFace.StencilFailOp = D3D11_STENCIL_OP(desc.failOp);
    d.FrontFace.StencilDepthFailOp = D3D11_STENCIL_OP(desc.depthFailOp);
    d.FrontFace.StencilPassOp = D3D11_STENCIL_OP(desc.passOp);
    d.FrontFace.StencilFunc = D3D11_COMPARISON_FUNC(desc.func);
    // Both faces use the same stencil rules, so the winding of a triangle makes no difference to
    // them.
    d.BackFace = d.FrontFace;
    m_depthStencil =
        m_depthStencilCache.Get(d, [&](const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** out) {
            const HRESULT hr =
                CHECKED("GR_D3D_Device->CreateDepthStencilState", m_device->CreateDepthStencilState(desc, out));
            if (FAILED(hr)) D3D_CheckResult(hr, "GR_D3D_Device->CreateDepthStencilState", __FILE__, __LINE__);
            return hr;
        });
    // A failed state leaves the default one bound, which writes depth.
    m_depthStateWrites =
        !m_depthStencil || (desc.depthEnable && desc.depthWrite) || (desc.stencilEnable && desc.writeMask != 0);
    // Decides whether draws need the depth view at all. Nothing is bound here: turning depth on
    // takes effect in the output stage with the next Draw.
    m_depthStateUses = !m_depthStencil || desc.depthEnable || desc.stencilEnable;
    // The reference value is passed at binding and is not part of the state, so changing it alone
    // makes no new cache entry.
    m_context->OMSetDepthStencilState(m_depthStencil, desc.reference);
}

void D3D11Device::SetRasterizerState(const GpuRasterizerDesc& desc) {
    if (!m_device) return;
    SafeRelease(m_rasterizer);
    D3D11_RASTERIZER_DESC d{};
    d.FillMode = desc.wireframe ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID;
    d.CullMode = D3D11_CULL_MODE(desc.cull);
    d.FrontCounterClockwise = FALSE;
    d.DepthClipEnable = TRUE;
    // The scissor test is on in every state made here, and Direct3D starts with an empty
    // rectangle, so nothing appears until SetScissor has been called.
    d.ScissorEnable = TRUE;
    m_rasterizer = m_rasterizerCache.Get(d, [&](const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out) {
        const HRESULT hr = CHECKED("GR_D3D_Device->CreateRasterizerState", m_device->CreateRasterizerState(desc, out));
        if (FAILED(hr)) D3D_CheckResult(hr, "GR_D3D_Device->CreateRasterizerState", __FILE__, __LINE__);
        return hr;
    });
    m_context->RSSetState(m_rasterizer);
}

// Only records the sampler; nothing reaches the device until BindSamplers passes the array on.
// Several stages can thus be changed with one binding call.
void D3D11Device::SetSampler(int32_t stage, const GpuSamplerDesc& desc) {
    if (!m_device || stage < 0 || stage >= 8) return;
    SafeRelease(m_samplers[stage]);
    D3D11_SAMPLER_DESC d{};
    d.Filter = D3D11_FILTER(desc.filter);
    d.AddressU = desc.clampU ? D3D11_TEXTURE_ADDRESS_CLAMP : D3D11_TEXTURE_ADDRESS_WRAP;
    d.AddressV = desc.clampV ? D3D11_TEXTURE_ADDRESS_CLAMP : D3D11_TEXTURE_ADDRESS_WRAP;
    d.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    d.MipLODBias = desc.mipBias;
    // Direct3D accepts 1 to 16, so 0 becomes 1 and 32 becomes 16 instead of failing the creation.
    d.MaxAnisotropy = desc.maxAnisotropy < 1 ? 1 : desc.maxAnisotropy > 16 ? 16 : desc.maxAnisotropy;
    d.ComparisonFunc = D3D11_COMPARISON_NEVER;
    d.MinLOD = desc.minLod;
    d.MaxLOD = desc.maxLod;
    m_samplers[stage] = m_samplerCache.Get(d, [&](const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) {
        const HRESULT hr = CHECKED("GR_D3D_Device->CreateSamplerState", m_device->CreateSamplerState(desc, out));
        if (FAILED(hr)) D3D_CheckResult(hr, "", nullptr, 0);
        return hr;
    });
}

void D3D11Device::BindSamplers(int32_t count) {
    // Binds stages 0 up to count, at most the 8 there are. A stage without a sampler passes null,
    // which gives Direct3D's default sampler.
    if (m_context && count > 0) m_context->PSSetSamplers(0, UINT(count > 8 ? 8 : count), m_samplers);
}

void D3D11Device::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!m_context) return;
    D3D11_VIEWPORT vp{float(x), float(y), float(w), float(h), 0.0f, 1.0f};
    m_context->RSSetViewports(1, &vp);
}

void D3D11Device::SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!m_context) return;
    // The rectangle is given by its edges, with right and bottom outside it: x = 10 and w = 100
    // cover columns 10 to 109.
    D3D11_RECT r{LONG(x), LONG(y), LONG(x + w), LONG(y + h)};
    m_context->RSSetScissorRects(1, &r);
}

// Flag bit 1 clears colour, 2 depth and 4 stencil. The viewport and scissor do not limit a clear,
// so whole targets are filled. Depth and stencil are skipped separately: a second clear to depth 1
// with a new stencil value clears the stencil alone.
void D3D11Device::Clear(uint32_t colour, float depth, uint8_t stencil, uint32_t flags) {
    if (!m_context) return;
    if (flags & 1) {
        // Red is in the lowest byte and alpha in the highest. 0x80FF0000 gives red 0, green 0,
        // blue 1 and alpha 128 / 255, about 0.5.
        const float c[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                            float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
        if (m_targetRtv) m_context->ClearRenderTargetView(m_targetRtv, c);
        for (ID3D11RenderTargetView* v : m_extraRtv)
            if (v) m_context->ClearRenderTargetView(v, c);
    }
    // The clear names the view directly, so it works even while BindOutput has left the view out
    // of the output stage.
    ID3D11DepthStencilView* dsv = CurrentDepth();
    UINT dsFlags = ((flags & 2) ? D3D11_CLEAR_DEPTH : 0) | ((flags & 4) ? D3D11_CLEAR_STENCIL : 0);
    if (!dsv || !dsFlags) return;
    CleanDepth* clean = nullptr;
    for (CleanDepth& c : m_cleanDepth)
        if (c.view == dsv) clean = &c;
    if (!clean) {
        m_cleanDepth.push_back({dsv, false, false, 0.0f, 0});
        // The pointer stays valid to the end of the method, because nothing else is added to the
        // vector after this.
        clean = &m_cleanDepth.back();
    }
    if (clean->depthKnown && clean->depth == depth) dsFlags &= ~UINT(D3D11_CLEAR_DEPTH);
    if (clean->stencilKnown && clean->stencil == stencil) dsFlags &= ~UINT(D3D11_CLEAR_STENCIL);
    if (!dsFlags) return;
    m_context->ClearDepthStencilView(dsv, dsFlags, depth, stencil);
    // Only the part really cleared is noted; the other keeps what was known of it before.
    if (dsFlags & D3D11_CLEAR_DEPTH) clean->depthKnown = true, clean->depth = depth;
    if (dsFlags & D3D11_CLEAR_STENCIL) clean->stencilKnown = true, clean->stencil = stencil;
}

// A null view forgets everything, for cases where it is not worth telling which views are touched.
// Forgetting too much costs one extra clear, while forgetting too little would leave old depth in
// place.
void D3D11Device::ForgetCleanDepth(ID3D11DepthStencilView* view) {
    if (!view) {
        m_cleanDepth.clear();
        return;
    }
    for (size_t i = 0; i < m_cleanDepth.size(); ++i) {
        if (m_cleanDepth[i].view == view) {
            m_cleanDepth.erase(m_cleanDepth.begin() + std::ptrdiff_t(i));
            // One entry per view is all there can be, since Clear adds one only after finding
            // none.
            return;
        }
    }
}

// Sets up the input, the shaders and, where needed, the depth view, then draws. Shaders and layout
// come from the built-in pair, a layout of the call's own can replace the built-in one, and a
// program replaces all three. Blend, raster, sampler and texture bindings are taken as they stand.
void D3D11Device::Draw(const GpuDrawCall& call) {
    if (!m_context || !call.buffer || !call.buffer->buffer) return;
    if (m_depthStateUses && CurrentDepth() && !m_depthInOutput) BindOutput(true);
    // Once this draw may have written depth or stencil, the value of the last clear no longer
    // holds. It is forgotten before the draw is issued, even if the draw turns out to write
    // nothing.
    if (m_depthStateWrites && CurrentDepth()) ForgetCleanDepth(CurrentDepth());
    // Chosen by bytes per vertex; any value other than 16 or 24 means the 36-byte layout.
    ID3D11InputLayout* layout = call.format == 16 ? m_layout16 : call.format == 24 ? m_layout24 : m_layout36;
    ID3D11VertexShader* vs = m_vs[call.pair];
    ID3D11PixelShader* ps = m_ps[call.pair];
    if (call.layout) layout = call.layout->layout;
    if (const GpuProgramBinding* p = call.program) {
        layout = p->layout ? p->layout->layout : nullptr;
        vs = p->vertexShader ? p->vertexShader->vertex : nullptr;
        ps = p->pixelShader ? p->pixelShader->pixel : nullptr;
        for (int32_t i = 0; i < p->bufferCount; ++i) {
            ID3D11Buffer* b = p->buffers[i] ? p->buffers[i]->buffer : nullptr;
            const int32_t reg = p->registers[i];
            if (reg < 0 || reg >= D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT) continue;
            if (p->stages[i] == 0) m_context->VSSetConstantBuffers(UINT(reg), 1, &b);
            else m_context->PSSetConstantBuffers(UINT(reg), 1, &b);
        }
        // The program may have put its buffers where the built-in ones belong, while m_constants
        // still names the built-in ones. The flag makes the next built-in draw put them back.
        m_programBound = true;
    } else if (m_programBound) {
        // The built-in shaders' buffers go back into their slots.
        m_context->VSSetConstantBuffers(0, 3, m_constants);
        // The call above passes m_constants as one run of three, so the matrices, material and
        // lights must stay the first three kinds, in the order of their slots 0, 1 and 2.
        m_context->PSSetConstantBuffers(0, 1, &m_constants[CB_PIXEL_MATERIAL]);
        m_programBound = false;
    }
    // Reached when a built-in object could not be made or a program is incomplete. The draw is
    // dropped with a message and later draws are not affected.
    if (!layout || !vs || !ps) {
        g_OutputChannel.Printf("Draw failed due to invalid input layout\n");
        return;
    }
    // Indexed by topology numbers 1 to 5. Entry 0 is filled only so that the numbers need no
    // shift, and a number outside the range is drawn as points.
    static const D3D11_PRIMITIVE_TOPOLOGY topologies[] = {
        D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, D3D11_PRIMITIVE_TOPOLOGY_LINELIST,
        D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
        D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP};
    const int32_t t = call.topology >= 1 && call.topology <= 5 ? call.topology : 1;
    const UINT stride = call.stride, offset = call.offset;
    m_context->IASetVertexBuffers(0, 1, &call.buffer->buffer, &stride, &offset);
    m_context->IASetPrimitiveTopology(topologies[t]);
    m_context->IASetInputLayout(layout);
    m_context->VSSetShader(vs, nullptr, 0);
    m_context->PSSetShader(ps, nullptr, 0);
    // Starts at vertex 0 because the byte offset given with the vertex buffer already leads to the
    // first one.
    m_context->Draw(call.count, 0);
}

// ---- platform services of presenting ----------------------------------------------------------

// The display queries of every present (composition rates, the window's
// monitor and its frequency) are answered from what was read at most
// kDisplayQueryPeriod ago: each one is a round trip to the display server
// under Wine (about a millisecond together), while a monitor or a rate
// changes a few times in a session at most.
constexpr int64_t kDisplayQueryPeriod = 250000;  // microseconds

// A time of -1 means not read yet. The three answers age separately, and the monitor and frequency
// entries also remember what they were asked about, so a different window or monitor does not get
// another's answer.
struct DisplayQueries {
    int64_t ratesTime = -1;
    bool ratesRead = false;
    float refresh = 0, composition = 0;
    int64_t monitorTime = -1;
    HWND window = nullptr;
    void* monitor = nullptr;
    int64_t frequencyTime = -1;
    void* frequencyMonitor = nullptr;
    float frequency = 0;
};
DisplayQueries g_DisplayQueries;

// With a period of 250000, a value read at 100000 still counts at 300000 (200000 old) but not at
// 350000 (250000 old). The first test makes an unread value stale whatever the clock shows.
bool Fresh(int64_t readAt) { return readAt >= 0 && Timing_GetTime() - readAt < kDisplayQueryPeriod; }

bool CompositionRates(void* window, float* refresh, float* composition) {
    DisplayQueries& q = g_DisplayQueries;
    if (!Fresh(q.ratesTime)) {
        // The time is noted before the query and whatever its result, so a failing query is also
        // repeated only once per period and not at every present.
        q.ratesTime = Timing_GetTime();
        DWM_TIMING_INFO info{};
        info.cbSize = sizeof info;
        q.ratesRead = SUCCEEDED(DwmGetCompositionTimingInfo(nullptr, &info));
        // Rates with a zero denominator (or zero rates) are left unread.
        q.refresh = info.rateRefresh.uiDenominator
                        ? float(info.rateRefresh.uiNumerator) / float(info.rateRefresh.uiDenominator)
                        : 0;
        q.composition = info.rateCompose.uiDenominator
                            ? float(info.rateCompose.uiNumerator) / float(info.rateCompose.uiDenominator)
                            : 0;
    }
    // On failure the outputs are left alone. On success a rate can still be 0, so the caller must
    // not divide by it unchecked.
    if (!q.ratesRead) return false;
    *refresh = q.refresh;
    *composition = q.composition;
    return true;
}

void* WindowMonitor(void* window) {
    DisplayQueries& q = g_DisplayQueries;
    if (!window) return nullptr;
    // A different window is looked up at once. The same window dragged to another monitor may get
    // the old answer for up to a quarter of a second.
    if (window != q.window || !Fresh(q.monitorTime)) {
        q.window = static_cast<HWND>(window);
        q.monitorTime = Timing_GetTime();
        q.monitor = MonitorFromWindow(q.window, MONITOR_DEFAULTTONEAREST);
    }
    return q.monitor;
}

float MonitorFrequency(void* monitor) {
    DisplayQueries& q = g_DisplayQueries;
    if (!monitor) return 0;
    if (monitor != q.frequencyMonitor || !Fresh(q.frequencyTime)) {
        q.frequencyMonitor = monitor;
        q.frequencyTime = Timing_GetTime();
        // Reset first, so a failed lookup gives 0 and not the frequency of the monitor asked about
        // before.
        q.frequency = 0;
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        if (GetMonitorInfoW(static_cast<HMONITOR>(monitor), &info) &&
            EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode))
            q.frequency = float(mode.dmDisplayFrequency);
    }
    return q.frequency;
}

}  // namespace

// Adds a failure for the next `times` CHECKED calls with exactly this text, for instance
// "Present". A null or empty text removes the failures still waiting and sets the count of taken
// ones back to 0.
void D3D11Device_InjectFailure(const char* callText, int32_t result, int32_t times) {
    if (!callText || !*callText) {
        g_Injected.clear();
        g_InjectedTaken = 0;
        return;
    }
    g_Injected.push_back({callText, HRESULT(result), times});
    // A state object already made is not asked for again: the injected
    // failure must reach the call.
    g_D3D11.ClearStateCaches();
}

int32_t D3D11Device_InjectedFailuresTaken() { return g_InjectedTaken; }
// Both hand out borrowed pointers without adding a reference. They are null while there is no
// device, and they go stale when it is recreated, so callers should ask again rather than keep
// them.
void* D3D11Device_Native() { return g_D3D11.m_device; }
void* D3D11Device_Context() { return g_D3D11.m_context; }

// Installs the display query hooks and returns the static device object. No Direct3D device exists
// yet: CreateDevice must follow. The remembered display answers are thrown away, so the first
// present reads them anew.
GpuDevice* GpuDevice_CreatePlatform() {
    g_DisplayQueries = DisplayQueries{};
    g_PresentHooks.compositionRates = CompositionRates;
    g_PresentHooks.windowMonitor = WindowMonitor;
    g_PresentHooks.monitorFrequency = MonitorFrequency;
    return &g_D3D11;
}

// Binds the back buffer as the target, asks the output stage what is bound and reads the size of
// the texture behind it. Both results are 0 without a context or a back buffer. The caller's
// targets are disturbed on the way and put back by the last line.
void D3D11Device_BackBufferSize(int32_t* width, int32_t* height) {
    *width = *height = 0;
    // Read through the back buffer's view.
    ID3D11DeviceContext* ctx = g_D3D11.m_context;
    if (!ctx) return;
    ID3D11RenderTargetView* rtv = nullptr;
    ID3D11DepthStencilView* dsv = nullptr;
    g_D3D11.SetRenderTarget(nullptr, false);
    // OMGetRenderTargets, GetResource and QueryInterface each add a reference, so each result is
    // released below. One left over would make the next ResizeBuffers fail.
    ctx->OMGetRenderTargets(1, &rtv, &dsv);
    if (rtv) {
        ID3D11Resource* res = nullptr;
        rtv->GetResource(&res);
        ID3D11Texture2D* tex = nullptr;
        if (res && SUCCEEDED(res->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&tex))) && tex) {
            D3D11_TEXTURE2D_DESC d;
            tex->GetDesc(&d);
            *width = int32_t(d.Width);
            *height = int32_t(d.Height);
            tex->Release();
        }
        if (res) res->Release();
        rtv->Release();
    }
    if (dsv) dsv->Release();
    RenderTarget_Apply();  // the targets of the current level again
}
