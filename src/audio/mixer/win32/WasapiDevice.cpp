// The WASAPI output device: the default console render endpoint in shared,
// event-driven mode. A render thread (MMCSS "Pro Audio", time-critical)
// waits for the endpoint's event and tops the endpoint buffer up to its fill
// level, mixing straight into it. The buffer is asked for with room to
// spare; the fill level starts at a few device periods and grows whenever
// the thread finds the buffer run dry (a busy machine delayed it), so a
// delayed thread is covered by what is already queued. Default-device and
// format changes signal the library, which reopens.

#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"
#include "audio/mixer/win32/WasapiFormat.h"

#include <windows.h>

#include <audioclient.h>
#include <avrt.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

using namespace mixer;

namespace {

// Property keys whose change on another endpoint means the output changed.
const GUID kKeyDeviceFormatOwner = {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}};
const GUID kKeyEngineFormat = {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}};
const GUID kKeyOemFormat = {0xE4870E26, 0x3CC5, 0x4CD2, {0xBA, 0x46, 0xCA, 0x0A, 0x9A, 0x70, 0xED, 0x04}};
const GUID kPcmSubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The endpoint buffer asked for (100-ns units): room for the fill level to grow.
constexpr REFERENCE_TIME kBufferDuration = 2000000;  // 200 ms
// The fill level at the start and its step after an underrun, in ms. A
// machine at load 25 delays the render thread by up to about 50 ms. Under
// Wine the sound server takes only three device periods of it at a time
// (whatever buffer or period is asked for), and Wine's feeder thread moves
// the rest; starting at two periods gave more gaps there than 60 ms did.
constexpr UINT32 kStartFillMs = 60;
constexpr UINT32 kFillStepMs = 20;

class NotificationClient final : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMMNotificationClient)) {
            *out = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
        if (flow == eRender && role == eConsole) {
            SetDefaultId(id);
            ZBAL_SignalDeviceChanged();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        {
            std::lock_guard<std::mutex> guard(m_idLock);
            if (id && m_defaultId == id) return S_OK;
        }
        if ((key.fmtid == kKeyDeviceFormatOwner && key.pid == 5) || (key.fmtid == kKeyEngineFormat && key.pid == 0) ||
            key.fmtid == kKeyOemFormat)
            ZBAL_SignalDeviceChanged();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }

    void SetDefaultId(LPCWSTR id) {
        std::lock_guard<std::mutex> guard(m_idLock);
        m_defaultId = id ? id : L"";
    }

private:
    volatile LONG m_refs = 1;
    std::mutex m_idLock;
    std::wstring m_defaultId;
};

// Process-wide: COM for the opening thread, the device enumerator and the
// change notifications. Made on the first open.
class WASAPIInitialiser {
public:
    WASAPIInitialiser() {
        // The opening thread (the main thread) keeps the apartment the rest of
        // the engine expects; an existing one of another kind is used as it is.
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        m_comInitialised = hr == S_OK;
        if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return;
        hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&m_enumerator));
        if (FAILED(hr)) {
            m_enumerator = nullptr;
            return;
        }
        IMMDevice* endpoint = nullptr;
        if (SUCCEEDED(m_enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint))) {
            LPWSTR id = nullptr;
            if (SUCCEEDED(endpoint->GetId(&id))) {
                m_client->SetDefaultId(id);
                CoTaskMemFree(id);
            }
            endpoint->Release();
        }
        m_registered = SUCCEEDED(m_enumerator->RegisterEndpointNotificationCallback(m_client));
    }
    ~WASAPIInitialiser() {
        if (m_enumerator && m_registered) m_enumerator->UnregisterEndpointNotificationCallback(m_client);
        SafeRelease(m_enumerator);
        m_client->Release();
        if (m_comInitialised) CoUninitialize();
    }

    // An audio client on the default console render endpoint.
    HRESULT InitEndpoint(IAudioClient** client) {
        int stage = 0;
        try {
            *client = nullptr;
            if (!m_enumerator) return E_FAIL;
            IMMDevice* endpoint = nullptr;
            HRESULT hr = m_enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint);
            if (FAILED(hr)) return hr;
            stage = 1;
            hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client));
            endpoint->Release();
            if (FAILED(hr)) *client = nullptr;
            return hr;
        } catch (const std::exception& e) {
            ZBAL_Log(kLogError, "Error: Caught exception during audio endpoint init: (stage %d): %s\n", stage, e.what());
            return E_FAIL;
        }
    }

private:
    IMMDeviceEnumerator* m_enumerator = nullptr;
    NotificationClient* m_client = new NotificationClient();
    bool m_comInitialised = false;
    bool m_registered = false;
};

WASAPIInitialiser& Initialiser() {
    static WASAPIInitialiser instance;
    return instance;
}

struct ALCdevice_wasapi : ALCdevice_struct {
    ~ALCdevice_wasapi() override {
        Stop();
        ReleaseAll();
    }

    const char* KindName() const override { return "wasapi"; }

    void Open(const char*) override {
        int stage = 0;
        try {
            ReleaseAll();
            IAudioClient* client = nullptr;
            if (FAILED(Initialiser().InitEndpoint(&client)) || !client) return Fail();
            m_client = client;
            WAVEFORMATEX* mix = nullptr;
            stage = 1;
            HRESULT hr = m_client->GetMixFormat(&mix);
            if (FAILED(hr) || !mix) return Fail();
            int formatCode = 0;
            SampleEncoding enc = SampleEncoding::kFloat32;
            bool usable = Wasapi_DescribeMixFormat(mix, &formatCode, &enc);
            std::uint32_t rate = mix->nSamplesPerSec;
            int channels = mix->nChannels;
            if (!usable) {
                ZBAL_Log(kLogError, "Error: Unsupported audio output format: %d channels, %d bits, tag 0x%04x\n",
                         channels, mix->wBitsPerSample, mix->wFormatTag);
                CoTaskMemFree(mix);
                return Fail();
            }
            stage = 2;
            REFERENCE_TIME period = 0, minimum = 0;
            hr = m_client->GetDevicePeriod(&period, &minimum);
            if (FAILED(hr)) {
                CoTaskMemFree(mix);
                return Fail();
            }
            stage = 3;
            hr = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                      period > kBufferDuration ? period : kBufferDuration, 0, mix, nullptr);
            CoTaskMemFree(mix);
            if (FAILED(hr)) return Fail();
            if (FAILED(m_client->GetBufferSize(&m_bufferFrames))) return Fail();
            // Never less than two device periods, never more than the buffer.
            const UINT32 periodFrames = static_cast<UINT32>(period * rate / 10000000);
            m_fillStepFrames = rate * kFillStepMs / 1000;
            m_fillFrames = rate * kStartFillMs / 1000;
            if (m_fillFrames < 2 * periodFrames) m_fillFrames = 2 * periodFrames;
            if (m_fillFrames > m_bufferFrames) m_fillFrames = m_bufferFrames;
            stage = 4;
            m_event = CreateEventExA(nullptr, nullptr, 0, EVENT_ALL_ACCESS);
            if (!m_event) return Fail();
            stage = 5;
            if (FAILED(m_client->SetEventHandle(m_event))) return Fail();
            stage = 6;
            if (FAILED(m_client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&m_render))))
                return Fail();
            UINT32 padding = 0;
            if (FAILED(m_client->GetCurrentPadding(&padding))) return Fail();
            if (padding < m_fillFrames) {
                BYTE* data = nullptr;
                stage = 7;
                if (FAILED(m_render->GetBuffer(m_fillFrames - padding, &data))) return Fail();
                stage = 8;
                if (FAILED(m_render->ReleaseBuffer(m_fillFrames - padding, AUDCLNT_BUFFERFLAGS_SILENT))) return Fail();
            }
            sampleRate = rate;
            outputChannels = channels;
            format = static_cast<std::uint32_t>(formatCode);
            encoding = enc;
        } catch (const std::exception& e) {
            ZBAL_Log(kLogError, "Error: Caught exception while opening audio device: (stage %d): %s\n", stage, e.what());
            // A failed start-up must still reach the null fall-back.
            ReleaseAll();
            Mixer_SetProcessError(kInvalidValue);
        }
    }

    void Start() override {
        if (!m_client || !m_render) return;
        m_thread.Create([this] { RenderThread(); });
    }

    void Stop() override {
        if (!m_thread.Running()) return;
        m_thread.RequestStop();
        // Wakes the thread at once instead of at the next event.
        if (m_event) SetEvent(m_event);
        m_thread.Join();
    }

private:
    void Fail() {
        ReleaseAll();
        Mixer_SetProcessError(kInvalidValue);
    }

    void ReleaseAll() {
        SafeRelease(m_render);
        SafeRelease(m_client);
        if (m_event) {
            CloseHandle(m_event);
            m_event = nullptr;
        }
    }

    void RenderThread() {
        HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        Mixer_FlushDenormals();
        // The thread must run as soon as the endpoint asks, ahead of ordinary work.
        DWORD taskIndex = 0;
        HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        int stage = 0;
        try {
            if (FAILED(m_client->Start())) {
                ZBAL_Log(kLogError, "Error: Failed to start audio client\n");
                if (task) AvRevertMmThreadCharacteristics(task);
                if (SUCCEEDED(com)) CoUninitialize();
                return;
            }
            while (!m_thread.ShouldStop()) {
                WaitForSingleObjectEx(m_event, 2000, FALSE);
                if (m_thread.ShouldStop()) break;
                stage = 1;
                UINT32 padding = 0;
                HRESULT hr = m_client->GetCurrentPadding(&padding);
                if (FAILED(hr)) {
                    ZBAL_Log(kLogError, "Error: Failed to get padding from audio client [0x%08x]\n", static_cast<unsigned>(hr));
                    break;
                }
                // Run dry since the last wake: the machine delayed this thread
                // longer than the fill level covers, so keep more queued.
                if (padding == 0 && m_fillFrames < m_bufferFrames) {
                    m_fillFrames = m_fillFrames + m_fillStepFrames < m_bufferFrames ? m_fillFrames + m_fillStepFrames
                                                                                    : m_bufferFrames;
                    ZBAL_Log(kLogWarning, "Audio output underrun: now keeping %u ms queued\n",
                             static_cast<unsigned>(1000ull * m_fillFrames / sampleRate));
                }
                UINT32 frames = m_fillFrames > padding ? m_fillFrames - padding : 0;
                if (frames == 0) continue;
                stage = 3;
                BYTE* data = nullptr;
                if (FAILED(m_render->GetBuffer(frames, &data)) || !data) {
                    ZBAL_Log(kLogError, "Error: Failed to acquire buffer from audio render client\n");
                    break;
                }
                stage = 4;
                // The endpoint buffer starts silent: a block without a context stays so.
                std::memset(data, 0, static_cast<std::size_t>(frames) * static_cast<std::size_t>(BytesPerSample()) *
                                         static_cast<std::size_t>(outputChannels));
                CatchUpSources(static_cast<int>(frames));
                MixDevice(this, data, static_cast<int>(frames), true);
                AdvanceSources(this, static_cast<int>(frames));
                stage = 5;
                if (FAILED(m_render->ReleaseBuffer(frames, 0))) {
                    ZBAL_Log(kLogError, "Error: Failed to release buffer to audio render client\n");
                    break;
                }
            }
            stage = 6;
            if (FAILED(m_client->Stop())) ZBAL_Log(kLogError, "Error: Failed to stop audio client\n");
        } catch (const std::exception& e) {
            ZBAL_Log(kLogError, "Error: Caught exception on audio thread (stage %d): %s\n", stage, e.what());
        }
        if (task) AvRevertMmThreadCharacteristics(task);
        if (SUCCEEDED(com)) CoUninitialize();
    }

    IAudioClient* m_client = nullptr;
    IAudioRenderClient* m_render = nullptr;
    HANDLE m_event = nullptr;
    UINT32 m_bufferFrames = 0;
    UINT32 m_fillFrames = 0;      // kept queued in the endpoint buffer
    UINT32 m_fillStepFrames = 0;  // added after each underrun
    MixerThread m_thread;
};

}  // namespace

ALCdevice_struct* MixerDevice_NewOutput() { return new ALCdevice_wasapi(); }

bool Wasapi_DescribeMixFormat(const WAVEFORMATEX* wf, int* formatCode, SampleEncoding* encoding) {
    const int channels = wf->nChannels;
    const int bits = wf->wBitsPerSample;
    bool isFloat = wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool isPcm = wf->wFormatTag == WAVE_FORMAT_PCM;
    if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wf->cbSize >= 22) {
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf);
        isFloat = ext->SubFormat == kFloatSubFormat;
        isPcm = ext->SubFormat == kPcmSubFormat;
    }
    if (channels != 1 && channels != 2 && channels != 4 && channels != 6 && channels != 7 && channels != 8) return false;
    int bytes;
    if (isFloat && bits == 32) {
        *encoding = SampleEncoding::kFloat32;
        bytes = 4;
    } else if (isPcm && bits == 16) {
        *encoding = SampleEncoding::kInt16;
        bytes = 2;
    } else if (isPcm && bits == 8) {
        *encoding = SampleEncoding::kUInt8;
        bytes = 1;
    } else if (isPcm && bits == 24) {
        *encoding = SampleEncoding::kInt24;
        bytes = 3;
    } else if (isPcm && bits == 32) {
        *encoding = SampleEncoding::kInt32;  // also 24 valid bits in a 32-bit container
        bytes = 4;
    } else {
        return false;
    }
    if (wf->nBlockAlign != channels * bytes) return false;
    // The layout code by channel count; the sample storage is the encoding.
    *formatCode = zbalFormatFor(channels, bytes == 2 ? 2 : bytes == 1 ? 1 : 4);
    return *formatCode > 0;
}

