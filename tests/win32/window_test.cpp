// A real top-level window: creation, showing, the message loop and
// destruction, and a DXGI swap chain presenting into it.
#include "d3d_test_support.h"

#include <dxgi.h>

#include <vector>

namespace {

constexpr int kClientW = 320;
constexpr int kClientH = 240;
// Numbers from WM_APP up to 0xBFFF are left to applications, so no system message can set the
// probe flag by accident.
constexpr UINT kPostedProbe = WM_APP + 7;
const wchar_t kClassName[] = L"VorrelPlatformTestWindow";

// What the window procedure saw.
struct MessageLog {
  bool created = false;
  bool destroyed = false;
  bool ncDestroyed = false;
  bool postedProbe = false;
  int sizeMessages = 0;
  // -1 means no WM_SIZE has arrived. LOWORD and HIWORD yield 0 to 65535, so a real size cannot be
  // mistaken for it.
  int lastWidth = -1;
  int lastHeight = -1;
};

// Records into the MessageLog whose address sits in the window's user data. Until WM_NCCREATE has
// stored it the lookup gives null, and messages go straight on to DefWindowProcW.
LRESULT CALLBACK recordingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE precedes WM_CREATE and carries the last argument of CreateWindowExW, so storing
  // the pointer here lets WM_CREATE be recorded already. The message must still reach
  // DefWindowProcW, because a FALSE result would cancel the creation.
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* log = reinterpret_cast<MessageLog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (log) {
    switch (msg) {
      case WM_CREATE: log->created = true; break;
      case WM_SIZE:
        ++log->sizeMessages;
        // The client size is packed into lp: 320 by 240 arrives as 0x00F00140, with 0x0140 the
        // width and 0x00F0 the height.
        log->lastWidth = LOWORD(lp);
        log->lastHeight = HIWORD(lp);
        break;
      case kPostedProbe: log->postedProbe = true; return 0;
      case WM_DESTROY: log->destroyed = true; break;
      case WM_NCDESTROY:
        log->ncDestroyed = true;
        // This is the last message a window gets. Clearing the pointer cuts the link to a log that
        // belongs to the test's scope.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
      default: break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Dispatches queued messages for about `ms` milliseconds.
void pumpMessages(DWORD ms) {
  // The deadline is checked after the queue has been drained, so even 0 milliseconds dispatches
  // what is already waiting.
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) break;
    // Sleeps until input arrives or the time is up, rather than spinning. The wait reacts to new
    // input, which is why the queue is emptied first. `now` is below `end` here, so the difference
    // is positive and at most `ms`, and fits a DWORD.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

// Registers the class and creates (but does not show) a window whose client
// area is kClientW x kClientH; destroys both on scope exit.
class TestWindow {
 public:
  // A failure does not throw: it leaves hwnd_ null and the Win32 code in error_ for the test to
  // assert on. `log` must outlive this object, since the destructor can still send messages that
  // write to it; the tests declare the log first for that reason.
  explicit TestWindow(MessageLog* log) {
    instance_ = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = recordingProc;
    wc.hInstance = instance_;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    registered_ = RegisterClassExW(&wc) != 0;
    if (!registered_) {
      error_ = GetLastError();
      return;
    }
    const DWORD style = WS_OVERLAPPEDWINDOW;
    RECT r{0, 0, kClientW, kClientH};
    // Grows the rectangle from client area to whole window, moving left and top below zero, so the
    // size is the difference of the edges. With borders of 8 and a top of 31, {0, 0, 320, 240}
    // becomes {-8, -31, 328, 248}, a window of 336 by 279.
    AdjustWindowRectEx(&r, style, FALSE, 0);
    hwnd_ = CreateWindowExW(0, kClassName, L"Vorrel platform test", style, CW_USEDEFAULT,
                            CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                            instance_, log);
    if (!hwnd_) error_ = GetLastError();
  }
  ~TestWindow() {
    // The window has to go first, as a class cannot be unregistered while a window of it exists.
    // Unregistering lets the next test register the same name again.
    destroy();
    if (registered_) UnregisterClassW(kClassName, instance_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool registered() const { return registered_; }
  // The Win32 error of the failed registration or creation.
  HRESULT error() const { return HRESULT_FROM_WIN32(error_); }
  HWND hwnd() const { return hwnd_; }
  void destroy() {
    // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns. Nulling the handle
    // afterwards makes a second call, such as the destructor's after an explicit destroy(), do
    // nothing.
    if (hwnd_) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }

 private:
  HINSTANCE instance_ = nullptr;
  bool registered_ = false;
  HWND hwnd_ = nullptr;
  DWORD error_ = 0;
};

TEST(Win32Window, ReceivesCreateSizeAndDestroyThroughItsProcedure) {
  MessageLog log;
  TestWindow window(&log);
  ASSERT_TRUE(window.registered())
      << hrFailure("RegisterClassExW", window.error());
  // Kept as a copy because destroy() nulls the member, and the IsWindow check at the end needs the
  // old handle value.
  const HWND hwnd = window.hwnd();
  ASSERT_NE(hwnd, nullptr) << hrFailure("CreateWindowExW", window.error());
  EXPECT_TRUE(log.created);

  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  // Sent messages arrive during the calls above; a posted one proves the
  // queue is pumped.
  ASSERT_TRUE(PostMessageW(hwnd, kPostedProbe, 0, 0));
  pumpMessages(200);

  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(log.postedProbe) << "the posted message never reached the window procedure";
  // A lower bound, since the system may send more than one WM_SIZE while showing the window.
  EXPECT_GE(log.sizeMessages, 1);
  RECT client{};
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right - client.left, kClientW);
  EXPECT_EQ(client.bottom - client.top, kClientH);
  EXPECT_EQ(log.lastWidth, client.right - client.left);
  EXPECT_EQ(log.lastHeight, client.bottom - client.top);

  EXPECT_FALSE(log.destroyed);
  window.destroy();
  pumpMessages(20);
  EXPECT_TRUE(log.destroyed);
  EXPECT_TRUE(log.ncDestroyed);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Win32Window, SwapChainPresentsIntoTheWindow) {
  MessageLog log;
  TestWindow window(&log);
  ASSERT_NE(window.hwnd(), nullptr)
      << hrFailure("CreateWindowExW", window.error());
  ShowWindow(window.hwnd(), SW_SHOW);
  pumpMessages(50);

  TestDevice gpu;
  ASSERT_TRUE(createTestDevice(gpu));
  ComPtr<IDXGIDevice> dxgiDevice;
  // Walks from the device to its adapter to that adapter's factory. The swap chain must come from
  // the factory the device's adapter belongs to, so creating a separate factory would not do.
  ASSERT_HR(gpu.device.As(&dxgiDevice));
  ComPtr<IDXGIAdapter> adapter;
  ASSERT_HR(dxgiDevice->GetAdapter(&adapter));
  ComPtr<IDXGIFactory> factory;
  ASSERT_HR(adapter->GetParent(IID_PPV_ARGS(&factory)));

  // Width and height 0: the buffers take the window's client size.
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = window.hwnd();
  desc.Windowed = TRUE;
  // The discard effect works with the single buffer asked for above; the flip effects need at
  // least two.
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  ComPtr<IDXGISwapChain> swapChain;
  ASSERT_HR(factory->CreateSwapChain(gpu.device.Get(), &desc, &swapChain));

  DXGI_SWAP_CHAIN_DESC made{};
  ASSERT_HR(swapChain->GetDesc(&made));
  EXPECT_EQ(made.BufferDesc.Width, UINT(kClientW));
  EXPECT_EQ(made.BufferDesc.Height, UINT(kClientH));

  ComPtr<ID3D11Texture2D> backBuffer;
  ASSERT_HR(swapChain->GetBuffer(0, IID_PPV_ARGS(&backBuffer)));
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_HR(gpu.device->CreateRenderTargetView(backBuffer.Get(), nullptr, &rtv));
  const float colour[4] = {0.1f, 0.3f, 0.5f, 1.0f};
  gpu.context->ClearRenderTargetView(rtv.Get(), colour);
  ASSERT_HR(swapChain->Present(0, 0));
  pumpMessages(20);

  // The context lets go of its bindings first, then the view, the buffer and the chain are
  // released in order of dependence. The window is still alive at that point, and the last check
  // shows that releasing the chain did not take it down.
  gpu.context->ClearState();
  rtv.Reset();
  backBuffer.Reset();
  swapChain.Reset();
  EXPECT_TRUE(IsWindow(window.hwnd()));
}

}  // namespace
