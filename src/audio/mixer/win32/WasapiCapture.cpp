// WASAPI capture: the active capture endpoints listed by friendly name, an
// endpoint opened in shared mode (mono float at 16000 Hz, or the closest
// format the endpoint offers), and a thread that drains its packets every
// 10 ms into the device's ring.

#include "audio/mixer/Capture.h"
#include "audio/mixer/MixerServices.h"
#include "audio/mixer/MixerTypes.h"
#include "audio/mixer/win32/WasapiFormat.h"

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propidl.h>
#include <propsys.h>
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace mixer;

namespace {

// The endpoint's friendly name.
const PROPERTYKEY kFriendlyName = {{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

// The list and the collection it was built from (main thread).
std::mutex g_listLock;
char g_list[1024];
// Kept after listing because opening looks endpoints up by their position in this same collection.
IMMDeviceCollection* g_collection = nullptr;
// The collection index of each listed name (endpoints that failed are skipped).
std::vector<UINT> g_indices;

// COM stays initialised on the thread that lists and opens endpoints.
void EnsureCom() {
    // COM is initialised per thread, so the flag is per thread too.
    static thread_local bool done = false;
    if (done) return;
    done = true;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

std::string Utf8(const wchar_t* text) {
    if (!text) return {};
    char out[1024];
    // The length of -1 makes the converted text include its NUL. Text that does not fit in the
    // buffer yields 0 and so an empty string, not a shortened one.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    if (n <= 0) return {};
    out[sizeof out - 1] = 0;
    return out;
}

std::string EndpointName(IMMDevice* endpoint, const wchar_t* id) {
    IPropertyStore* store = nullptr;
    std::string name;
    if (SUCCEEDED(endpoint->OpenPropertyStore(STGM_READ, &store)) && store) {
        PROPVARIANT value;
        PropVariantInit(&value);
        // The text is copied into name before PropVariantClear frees it.
        if (SUCCEEDED(store->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR) name = Utf8(value.pwszVal);
        PropVariantClear(&value);
        store->Release();
    }
    // An endpoint without a readable friendly name is listed under its id.
    return name.empty() ? Utf8(id) : name;
}

struct ALCdevice_capture_wasapi : ALCdevice_capture {
    ~ALCdevice_capture_wasapi() override { CloseCapture(); }
    const char* KindName() const override { return "wasapi capture"; }

    // Returns false (with every interface it took released) on failure.
    bool Open(IMMDevice* device) {
        // Takes over the caller's reference before anything can fail, so Fail releases it and the
        // caller must not.
        m_endpoint = device;
        HRESULT hr =
            m_endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&m_client));
        if (FAILED(hr) || !m_client) {
            ZBAL_Log(kLogError, "m_pDevice->Activate failed with return 0x%08x\n", static_cast<unsigned>(hr));
            return Fail();
        }
        WAVEFORMATEXTENSIBLE wanted{};
        wanted.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        wanted.Format.nChannels = 1;
        wanted.Format.nSamplesPerSec = kCaptureRate;
        // One channel of 32-bit samples is 4 bytes per frame, so 16000 frames make 64000 bytes per
        // second.
        wanted.Format.nAvgBytesPerSec = kCaptureRate * 4;
        wanted.Format.nBlockAlign = 4;
        wanted.Format.wBitsPerSample = 32;
        // The bytes that WAVEFORMATEXTENSIBLE adds after the basic WAVEFORMATEX header.
        wanted.Format.cbSize = 22;
        wanted.Samples.wValidBitsPerSample = 32;
        wanted.dwChannelMask = SPEAKER_FRONT_CENTER;
        wanted.SubFormat = kFloatSubFormat;
        m_rate = kCaptureRate;
        m_channels = 1;
        m_bits = 32;
        // Two seconds of buffer, in 100-ns units.
        const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(32000 / kCaptureRate) * 10000000;
        WAVEFORMATEX* closest = nullptr;
        hr = m_client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &wanted.Format, &closest);
        const WAVEFORMATEX* use = &wanted.Format;
        // S_FALSE means the wanted format is refused but a near one is offered. It counts as a
        // success code, so FAILED alone would not notice it.
        if (hr == S_FALSE && closest) {
            use = closest;
        } else if (FAILED(hr)) {
            ZBAL_Log(kLogError, "m_pAudioClient->IsFormatSupported failed with return 0x%08x\n",
                     static_cast<unsigned>(hr));
            CoTaskMemFree(closest);
            return Fail();
        }
        ZBAL_Log(kLogNote, "Using audio input with stream format: %d Hz - %d channel(s) - %d bits/sample\n",
                 static_cast<int>(use->nSamplesPerSec), use->nChannels, use->wBitsPerSample);
        // What the endpoint will really send replaces the wanted values, because CaptureThread
        // passes these along to describe each packet.
        m_rate = static_cast<int>(use->nSamplesPerSec);
        m_channels = use->nChannels;
        m_bits = use->wBitsPerSample;
        hr = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, duration, 0, use, nullptr);
        // Freed only now, since use may point to this block until Initialize has read it.
        CoTaskMemFree(closest);
        if (FAILED(hr)) {
            ZBAL_Log(kLogError, "m_pAudioClient->GetMixFormat failed with return 0x%08x\n", static_cast<unsigned>(hr));
            return Fail();
        }
        hr = m_client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&m_capture));
        if (FAILED(hr) || !m_capture) {
            ZBAL_Log(kLogError, "m_pAudioClient->GetService failed with return 0x%08x\n", static_cast<unsigned>(hr));
            return Fail();
        }
        if (FAILED(m_client->Start())) return Fail();
        // The thread starts last: it uses m_capture without a check, and no failure path above has
        // a thread to wait for.
        m_thread.Create([this] { CaptureThread(); });
        return true;
    }

    // The order matters: the stream is stopped, then the thread is joined, and only then are the
    // interfaces released, because the thread calls m_capture until it ends. The destructor comes
    // here too, also after a failed Open, when m_client may be null.
    void CloseCapture() override {
        HRESULT hr = S_OK;
        if (m_client) hr = m_client->Stop();
        m_thread.Join();
        if (FAILED(hr))
            ZBAL_Log(kLogError, "m_pAudioClient->Stop failed with return 0x%08x\n", static_cast<unsigned>(hr));
        ReleaseAll();
    }

private:
    bool Fail() {
        ReleaseAll();
        return false;
    }
    // This can run twice on one object, from Fail and again from the destructor, so the pointers
    // must be null after the first pass.
    void ReleaseAll() {
        SafeRelease(m_capture);
        SafeRelease(m_client);
        SafeRelease(m_endpoint);
    }

    void CaptureThread() {
        // The thread needs its own COM initialisation, and CoUninitialize at the end balances it
        // only if it succeeded.
        HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (!m_thread.ShouldStop()) {
            UINT32 next = 0;
            HRESULT hr = m_capture->GetNextPacketSize(&next);
            if (FAILED(hr))
                ZBAL_Log(kLogError, "m_captureClient->GetNextPacketSize failed : 0x%08x\n", static_cast<unsigned>(hr));
            // Takes all waiting packets before sleeping. The stop flag is tested here as well, so
            // a steady stream cannot hold up CloseCapture's join.
            while (SUCCEEDED(hr) && next != 0 && !m_thread.ShouldStop()) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                hr = m_capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
                if (FAILED(hr)) {
                    ZBAL_Log(kLogError, "m_captureClient->GetBuffer failed to read data : 0x%08x\n",
                             static_cast<unsigned>(hr));
                    // No buffer was obtained, so there is none to release; the outer loop tries
                    // again after the sleep.
                    break;
                }
                if (frames != next)
                    ZBAL_Log(kLogError,
                             "m_captureClient->GetBuffer returning pNumFramesToRead not as expected (%d != %d)\n",
                             static_cast<int>(frames), static_cast<int>(next));
                // Only the frames the endpoint really delivered are read.
                DeliverPacket(data, static_cast<int>(frames), m_channels, m_bits, m_rate,
                              (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
                // The packet's memory belongs to the endpoint and is valid only until this call,
                // so delivery has to come first. The release is also required before the next
                // GetBuffer.
                hr = m_capture->ReleaseBuffer(frames);
                if (FAILED(hr))
                    ZBAL_Log(kLogError, "m_captureClient->ReleaseBuffer failed to release data : 0x%08x\n",
                             static_cast<unsigned>(hr));
                // Sets up the next round: a size of 0 or a failure ends the inner loop.
                hr = m_capture->GetNextPacketSize(&next);
                if (FAILED(hr))
                    ZBAL_Log(kLogError, "m_captureClient->GetNextPacketSize failed : 0x%08x\n",
                             static_cast<unsigned>(hr));
            }
            // At 16000 Hz about 160 frames arrive in this time, far less than the two seconds
            // requested for the buffer.
            Sleep(10);
        }
        if (SUCCEEDED(com)) CoUninitialize();
    }

    IMMDevice* m_endpoint = nullptr;
    IAudioClient* m_client = nullptr;
    IAudioCaptureClient* m_capture = nullptr;
    int m_rate = kCaptureRate, m_channels = 1, m_bits = 32;
    MixerThread m_thread;
};

}  // namespace

const char* MixerCapture_EnumerateDevices() {
    EnsureCom();
    std::lock_guard<std::mutex> guard(g_listLock);
    // List and indices are emptied together before any call can fail, so an early return hands
    // back an empty list and no stale name can be opened.
    std::memset(g_list, 0, sizeof g_list);
    g_indices.clear();
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr) || !enumerator) {
        ZBAL_Log(kLogError, "CoCreateInstance failed with return 0x%08x\n", static_cast<unsigned>(hr));
        return g_list;
    }
    // The previous collection is released here because the next call overwrites the pointer.
    SafeRelease(g_collection);
    hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &g_collection);
    if (FAILED(hr) || !g_collection) {
        ZBAL_Log(kLogError, "pEnumerator failed with return 0x%08x\n", static_cast<unsigned>(hr));
        enumerator->Release();
        return g_list;
    }
    UINT count = 0;
    hr = g_collection->GetCount(&count);
    if (FAILED(hr)) {
        ZBAL_Log(kLogError, "gpCaptureDevice->GetCount has failed with return 0x%08x\n", static_cast<unsigned>(hr));
        enumerator->Release();
        return g_list;
    }
    std::size_t at = 0;
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* endpoint = nullptr;
        hr = g_collection->Item(i, &endpoint);
        if (FAILED(hr) || !endpoint) {
            ZBAL_Log(kLogError, "g_pCaptureDeviceCollection->Item %d failed with return 0x%08x\n", static_cast<int>(i),
                     static_cast<unsigned>(hr));
            continue;
        }
        LPWSTR id = nullptr;
        hr = endpoint->GetId(&id);
        if (FAILED(hr)) {
            ZBAL_Log(kLogError, "pEndpoint->GetId %d failed with return 0x%08x\n", static_cast<int>(i),
                     static_cast<unsigned>(hr));
            endpoint->Release();
            continue;
        }
        const std::string name = EndpointName(endpoint, id);
        CoTaskMemFree(id);
        endpoint->Release();
        // With 1000 bytes used, a name of 22 bytes still fits (1000 + 22 + 2 = 1024) and one of 23
        // ends the listing.
        if (at + name.size() + 2 > sizeof g_list) {
            ZBAL_Log(kLogError, "out of space for device string %d\n", static_cast<int>(i));
            break;
        }
        std::memcpy(g_list + at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
        // Added only once the name is in the list, so both stay in step. If endpoint 1 of three
        // fails, the indices are 0 and 2, and the second name leads to endpoint 2.
        g_indices.push_back(i);
    }
    enumerator->Release();
    return g_list;
}

// Searches the list left by the last MixerCapture_EnumerateDevices call, so that must have run
// before. If two endpoints share a name, the first is opened. The caller owns the returned device.
ALCdevice_capture* MixerCapture_OpenByName(const char* name) {
    EnsureCom();
    std::lock_guard<std::mutex> guard(g_listLock);
    int index = 0;
    bool found = false;
    // Steps from name to name over each NUL; the empty name at the end stops the walk.
    for (const char* p = g_list; *p; p += std::strlen(p) + 1, ++index) {
        if (std::strcmp(p, name) == 0) {
            found = true;
            break;
        }
    }
    if (!found || !g_collection || index >= static_cast<int>(g_indices.size())) {
        ZBAL_Log(kLogError, "could not find device %s\n", name);
        return nullptr;
    }
    IMMDevice* endpoint = nullptr;
    if (FAILED(g_collection->Item(g_indices[static_cast<std::size_t>(index)], &endpoint)) || !endpoint) {
        ZBAL_Log(kLogError, "g_pCaptureDeviceCollection->Item %d\n", index);
        return nullptr;
    }
    auto* device = new ALCdevice_capture_wasapi();
    if (!device->Open(endpoint)) {
        // Open has already released the endpoint, so only the object itself remains to be deleted.
        delete device;
        return nullptr;
    }
    return device;
}
