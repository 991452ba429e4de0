// The Windows media decoder over Media Foundation, loaded at run time from
// mfplat.dll and mfreadwrite.dll: a source reader over the file's media
// source, with the engine's Direct3D 11 device behind a DXGI device
// manager, that gives video frames as RGB32 and the sound as PCM.
#include <initguid.h>
// clang-format off
#include <windows.h>
#include <d3d10.h>
#include <d3d11.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <propidl.h>
// clang-format on

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/GpuDevice.h"
#include "platform/win32/WideText.h"
#include "video/VideoDecoder.h"

namespace {

// Passed to MFStartup, which refuses a version it does not support.
constexpr ULONG kMfVersion = 0x20070;
// This and the next three are the source reader's special stream numbers, used in place of a real
// index. The first two pick the first stream of a kind, whatever its position in the file.
constexpr DWORD kFirstVideoStream = 0xFFFFFFFC;
constexpr DWORD kFirstAudioStream = 0xFFFFFFFD;
// Lets ReadSample return the next sample of whichever stream has one; the real stream number comes
// back through its out parameter.
constexpr DWORD kAnyStream = 0xFFFFFFFE;
// Asks for attributes of the file as a whole and not of a stream.
constexpr DWORD kMediaSource = 0xFFFFFFFF;
// Used in two ways: as m_yuv it means that no conversion is needed, and in SetPosition it selects
// the 100-ns time format.
const GUID kNullGuid = {};

// The entry points, found once the libraries are loaded.
struct MfCalls {
    HRESULT(WINAPI* startup)(ULONG, DWORD) = nullptr;
    HRESULT(WINAPI* shutdown)() = nullptr;
    HRESULT(WINAPI* createSourceResolver)(IMFSourceResolver**) = nullptr;
    HRESULT(WINAPI* createAttributes)(IMFAttributes**, UINT32) = nullptr;
    HRESULT(WINAPI* createDxgiDeviceManager)(UINT*, IMFDXGIDeviceManager**) = nullptr;
    HRESULT(WINAPI* createMediaType)(IMFMediaType**) = nullptr;
    HRESULT(WINAPI* createWaveFormat)(IMFMediaType*, WAVEFORMATEX**, UINT32*, UINT32) = nullptr;
    HRESULT(WINAPI* strideForBitmap)(DWORD, DWORD, LONG*) = nullptr;
    HRESULT(WINAPI* createSourceReader)(IMFMediaSource*, IMFAttributes*, IMFSourceReader**) = nullptr;
};
// Replaced as a whole once every entry point is found, so it is either empty or complete.
MfCalls g_mf;

// Stores null and returns false when the library does not export the name, which lets the lookups
// be chained with &&.
template <class F>
bool Find(HMODULE library, const char* name, F* out) {
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return *out != nullptr;
}

// Also clears the pointer, so releasing twice or releasing null does nothing.
template <class T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Returns 0, or the place in kBackend.libraries, counted from 1, of the library that is missing or
// incomplete.
int32_t LoadLibraries() {
    HMODULE plat = LoadLibraryW(L"mfplat.dll");
    if (!plat) return 1;
    HMODULE readwrite = LoadLibraryW(L"mfreadwrite.dll");
    if (!readwrite) {
        FreeLibrary(plat);
        return 2;
    }
    // A library without the entry points counts as missing.
    MfCalls calls;
    // Collected in a local table first; a failure partway leaves g_mf untouched.
    const bool platOk = Find(plat, "MFStartup", &calls.startup) && Find(plat, "MFShutdown", &calls.shutdown) &&
                        Find(plat, "MFCreateSourceResolver", &calls.createSourceResolver) &&
                        Find(plat, "MFCreateAttributes", &calls.createAttributes) &&
                        Find(plat, "MFCreateDXGIDeviceManager", &calls.createDxgiDeviceManager) &&
                        Find(plat, "MFCreateMediaType", &calls.createMediaType) &&
                        Find(plat, "MFCreateWaveFormatExFromMFMediaType", &calls.createWaveFormat) &&
                        Find(plat, "MFGetStrideForBitmapInfoHeader", &calls.strideForBitmap);
    if (!platOk) {
        FreeLibrary(readwrite);
        FreeLibrary(plat);
        return 1;
    }
    if (!Find(readwrite, "MFCreateSourceReaderFromMediaSource", &calls.createSourceReader)) {
        FreeLibrary(readwrite);
        FreeLibrary(plat);
        return 2;
    }
    // Both libraries stay loaded from here on, because the copied pointers lead into them.
    g_mf = calls;
    return 0;
}

// Goes through g_mf, so LoadLibraries must have returned 0 first.
void Startup() { g_mf.startup(kMfVersion, MFSTARTUP_FULL); }
// Media Foundation counts startups, so each Startup needs one matching Shutdown.
void Shutdown() { g_mf.shutdown(); }

// The frame size of a media type: width in the high 32 bits, height in the low.
bool FrameSize(IMFMediaType* type, UINT32* width, UINT32* height, HRESULT* result) {
    // For 1280 by 720 the value is 0x00000500000002D0: the shift leaves 1280, and the cast to 32
    // bits leaves 720.
    UINT64 packed = 0;
    *result = type->GetUINT64(MF_MT_FRAME_SIZE, &packed);
    // On failure width and height keep their old values, and the reason is in result.
    if (FAILED(*result)) return false;
    *width = UINT32(packed >> 32);
    *height = UINT32(packed);
    return true;
}

// How long the opening of a file's media source may take. Wine's media
// source for some broken files never finishes opening; the game then gets a
// failed open instead of a Create event that never returns.
constexpr DWORD kSourceOpenMs = 10000;

// The completion of an asynchronous source creation: keeps the result and
// signals. It lives as long as the resolver or the caller holds it, so a
// completion after the caller gave up touches nothing that is gone.
class SourceOpened final : public IMFAsyncCallback {
public:
    // A manual-reset event that starts unsignalled. Once set it stays set, so a completion that
    // arrives before the wait begins is not lost. If it cannot be created, Done gives null, which
    // the caller checks.
    SourceOpened() : m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    HANDLE Done() const { return m_done; }
    // Lends the pointer without adding a reference. It is meaningful only after Done is signalled
    // and while the caller holds this object.
    IMFAsyncResult* Result() const { return m_result; }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
            *out = static_cast<IMFAsyncCallback*>(this);
            // By COM's rules a pointer handed out carries its own reference.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Interlocked, because the waiting thread and a Media Foundation thread may change the count
    // at the same time.
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG refs = InterlockedDecrement(&m_refs);
        // The destructor is private, so this is how the object ends, whichever side lets go last.
        if (refs == 0) delete this;
        return ULONG(refs);
    }
    // E_NOTIMPL makes Media Foundation call Invoke with its default behaviour.
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(IMFAsyncResult* result) override {
        // The result has to outlive this call, since the waiting thread reads it later; the
        // destructor gives the reference back.
        if (result) result->AddRef();
        m_result = result;
        // Set last: the waiting thread reads m_result as soon as the event fires, so the result
        // must already be stored.
        SetEvent(m_done);
        return S_OK;
    }

private:
    ~SourceOpened() {
        if (m_result) m_result->Release();
        if (m_done) CloseHandle(m_done);
    }
    // Starts at 1 for the creator, which CreateMediaSource gives up at its end.
    LONG m_refs = 1;
    HANDLE m_done = nullptr;
    IMFAsyncResult* m_result = nullptr;
};

// The media source of a file, waiting at most kSourceOpenMs for it.
HRESULT CreateMediaSource(IMFSourceResolver* resolver, const std::wstring& path, MF_OBJECT_TYPE* kind,
                          IUnknown** object) {
    // On the heap and not on the stack, because a late completion may still call it after this
    // function has returned.
    auto* opened = new SourceOpened();
    if (!opened->Done()) {
        opened->Release();
        return E_OUTOFMEMORY;
    }
    IUnknown* cancel = nullptr;
    // If the start itself fails, the wait is skipped and the error goes straight to the caller.
    HRESULT hr =
        resolver->BeginCreateObjectFromURL(path.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &cancel, opened, nullptr);
    if (SUCCEEDED(hr)) {
        // Blocks the calling thread until the source is open or the limit is reached.
        if (WaitForSingleObject(opened->Done(), kSourceOpenMs) == WAIT_OBJECT_0) {
            // Completion only means the work has ended; whether it succeeded comes from this call,
            // which also hands over the object.
            hr = resolver->EndCreateObjectFromURL(opened->Result(), kind, object);
        } else {
            // Asks the resolver to stop. Should Invoke still come, it touches only the callback
            // object, which the resolver then holds.
            if (cancel) resolver->CancelObjectCreation(cancel);
            // Gives a timeout a failing result, so the caller handles it like any file that cannot
            // be opened.
            hr = MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        }
    }
    Release(cancel);
    opened->Release();
    return hr;
}

// Holds two samples: m_last from the latest read and m_kept for the picture on show. Each has its
// own buffer pointer, which is non-null exactly while that sample is locked, so reading on does
// not disturb a locked picture.
class MfDecoder final : public VideoDecoder {
public:
    ~MfDecoder() override {
        // Buffers are unlocked before their samples go, and the reader goes before the source. The
        // source needs an explicit Shutdown, which also covers an Open that got a source but no
        // reader.
        UnlockSample();
        UnlockKeptFrame();
        Release(m_last);
        Release(m_kept);
        Release(m_reader);
        Release(m_manager);
        if (m_source) m_source->Shutdown();
        Release(m_source);
    }

    // Returns 1, 0 after a reported failure, or the negative result of ScanStreams. The output
    // formats have to be set before the first ReadSample.
    int32_t Open(const char* path, VideoSourceInfo* info) {
        HRESULT hr = CreateSourceReader(WideText_FromUtf8(path));
        if (FAILED(hr)) {
            Video_ReportFailure("Failed to get file video source.", hr);
            return 0;
        }
        IMFMediaType* native = nullptr;
        // Fails when the file has no video stream, which ends the opening.
        hr = m_reader->GetCurrentMediaType(kFirstVideoStream, &native);
        if (FAILED(hr)) return Fail("Error retrieving current media type from first video stream.", hr);
        UINT32 width = 0, height = 0;
        if (!FrameSize(native, &width, &height, &hr)) {
            Release(native);
            return Fail("Unable to retrieve frame size from video", hr);
        }
        info->width = width;
        info->height = height;
        hr = SetVideoOutput(native);
        Release(native);
        // SetVideoOutput has reported its failure already.
        if (hr != S_OK) return 0;
        IMFMediaType* audio = nullptr;
        // Only tests whether there is a sound stream; a file without one is opened as a silent
        // video.
        if (SUCCEEDED(m_reader->GetCurrentMediaType(kFirstAudioStream, &audio))) {
            Release(audio);
            // False only if the PCM output could not be set. Sound whose format cannot be read
            // back still lets the video open.
            if (!SetAudioOutput(&info->audio)) return 0;
        }
        PROPVARIANT var;
        PropVariantInit(&var);
        // The duration is in 100-ns units already. The type tag is checked before the union is
        // read, and a source that gives no duration leaves the field as it was.
        if (SUCCEEDED(m_reader->GetPresentationAttribute(kMediaSource, MF_PD_DURATION, &var)) && var.vt == VT_UI8)
            info->duration = int64_t(var.uhVal.QuadPart);
        // Also resets the variant to empty, so it can be reused for the next query.
        PropVariantClear(&var);
        if (SUCCEEDED(
                m_reader->GetPresentationAttribute(kMediaSource, MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS, &var)) &&
            var.vt == VT_UI4)
            info->characteristics = var.ulVal;
        PropVariantClear(&var);
        return ScanStreams(info);
    }

    // Returns 0 or a failing HRESULT. It ends any lock on the previous sample, so pointers from
    // LockSample are dead after this call.
    int32_t ReadSample(VideoSampleInfo* out) override {
        *out = VideoSampleInfo{};
        UnlockSample();
        Release(m_last);
        DWORD stream = 0, flags = 0;
        LONGLONG time = 0;
        IMFSample* sample = nullptr;
        // No callback was set on the reader, so this waits until a sample or an event is ready.
        const HRESULT hr = m_reader->ReadSample(kAnyStream, 0, &stream, &flags, &time, &sample);
        if (FAILED(hr)) return hr;
        out->stream = int32_t(stream);
        // Passes on only the flags the decoder interface knows.
        out->flags = flags & (VIDEO_READ_END_OF_STREAM | VIDEO_READ_NEW_STREAM | VIDEO_READ_NATIVE_TYPE_CHANGED |
                              VIDEO_READ_CURRENT_TYPE_CHANGED);
        // Success without a sample is normal, for instance at the end of a stream; the flags are
        // then all there is to report.
        if (!sample) return 0;
        // Takes over the reference ReadSample handed out, so none is added.
        m_last = sample;
        out->hasSample = true;
        out->time = time;
        LONGLONG duration = 0;
        // Not every sample carries a duration; hasDuration tells the player which case it has.
        if (SUCCEEDED(sample->GetSampleDuration(&duration))) {
            out->hasDuration = true;
            out->duration = duration;
        }
        return 0;
    }

    // Takes the last sample whatever its stream, so it must be called only after a video sample.
    void KeepSample() override {
        if (!m_last) return;
        // The old picture's buffer must be unlocked before its sample is released.
        UnlockKeptFrame();
        Release(m_kept);
        m_kept = m_last;
        // m_last and m_kept now share one sample, each with its own reference, so the next
        // ReadSample can release m_last without losing the picture.
        m_kept->AddRef();
    }

    bool HasKeptFrame() const override { return m_kept != nullptr; }

    bool LockSample(const uint8_t** data, uint32_t* length) override {
        return m_last && Lock(m_last, &m_lastBuffer, data, length);
    }
    void UnlockSample() override { Unlock(&m_lastBuffer); }

    // With RGB32 the pointer leads into the sample's buffer, which stays locked until
    // UnlockKeptFrame. With a YUV format it leads to m_pixels.
    bool LockKeptFrame(const uint8_t** data, uint32_t* length) override {
        if (!m_kept || !Lock(m_kept, &m_keptBuffer, data, length)) return false;
        if (m_yuv == kNullGuid) return true;
        const bool converted = ConvertYuv(*data, *length);
        // The source bytes are needed only during the conversion, so the buffer is unlocked at
        // once, also when the conversion failed. UnlockKeptFrame then finds nothing to do.
        Unlock(&m_keptBuffer);
        if (!converted) return false;
        *data = m_pixels.data();
        *length = uint32_t(m_pixels.size());
        return true;
    }
    void UnlockKeptFrame() override { Unlock(&m_keptBuffer); }

    // The row size in bytes for what LockKeptFrame gives, or 0 when it cannot be found out.
    int32_t Stride() override {
        // Converted rows have no padding: a width of 1280 gives 5120.
        if (m_yuv != kNullGuid) return int32_t(m_width * 4);
        IMFMediaType* type = nullptr;
        if (FAILED(m_reader->GetCurrentMediaType(kFirstVideoStream, &type))) return 0;
        LONG stride = 0;
        UINT32 value = 0;
        if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &value))) {
            // The attribute is stored unsigned although a stride may be negative; the cast brings
            // the sign back.
            stride = LONG(value);
        } else {
            GUID subtype = kNullGuid;
            UINT32 width = 0, height = 0;
            // Without the attribute the stride is worked out from the format code in the subtype's
            // first field and the width.
            HRESULT hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
            if (SUCCEEDED(hr) && FrameSize(type, &width, &height, &hr) &&
                SUCCEEDED(g_mf.strideForBitmap(subtype.Data1, width, &stride)))
                type->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(stride));
        }
        Release(type);
        // Only the size of a row is returned: -5120 becomes 5120.
        return stride < 0 ? -stride : stride;
    }

    int32_t SetPosition(int64_t time) override {
        PROPVARIANT var;
        PropVariantInit(&var);
        // The reader expects the position as a signed 64-bit value in 100-ns units, the same unit
        // the player uses, so nothing is converted.
        var.vt = VT_I8;
        var.hVal.QuadPart = time;
        const HRESULT hr = m_reader->SetCurrentPosition(kNullGuid, var);
        PropVariantClear(&var);
        // Folds every success code into 0, so the caller has one value to test.
        return SUCCEEDED(hr) ? 0 : hr;
    }

private:
    // Returns 0 so that Open can report and leave in one statement. Functions that return an
    // HRESULT put hr after a comma to return that instead.
    static int32_t Fail(const char* message, HRESULT hr) {
        Video_ReportFailure(message, hr);
        return 0;
    }

    // Goes from resolver to media source to attributes to reader. Each failing step reports
    // itself, and Open adds its general message on top.
    HRESULT CreateSourceReader(const std::wstring& path) {
        IMFSourceResolver* resolver = nullptr;
        HRESULT hr = g_mf.createSourceResolver(&resolver);
        if (FAILED(hr)) return Fail("MFCreateSourceResolver failed.", hr), hr;
        MF_OBJECT_TYPE kind = MF_OBJECT_INVALID;
        IUnknown* object = nullptr;
        hr = CreateMediaSource(resolver, path, &kind, &object);
        // Released before the result is looked at, so both outcomes free it; object below is
        // handled the same way.
        Release(resolver);
        if (FAILED(hr)) return Fail("Failed to create media source resolver for file.", hr), hr;
        hr = object->QueryInterface(IID_PPV_ARGS(&m_source));
        Release(object);
        if (FAILED(hr)) return Fail("Failed to create media file source.", hr), hr;
        IMFAttributes* attributes = nullptr;
        // The 1 is only the initial room; the store grows as more attributes are set.
        hr = g_mf.createAttributes(&attributes, 1);
        if (FAILED(hr)) return Fail("Failed to create attributes object for video reader.", hr), hr;
        hr = SetReaderAttributes(attributes);
        if (SUCCEEDED(hr)) {
            hr = g_mf.createSourceReader(m_source, attributes, &m_reader);
            // SetReaderAttributes has reported its own failures, so only the reader's creation is
            // reported here.
            if (FAILED(hr)) Fail("Error creating media source reader.", hr);
        }
        Release(attributes);
        if (FAILED(hr)) return hr;
        ProtectDevice();
        return S_OK;
    }

    HRESULT SetReaderAttributes(IMFAttributes* attributes) {
        // Lets the reader use hardware decoders.
        HRESULT hr = attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 1);
        if (FAILED(hr)) return Fail("Failed to set hardware transforms attribute type for reader config.", hr), hr;
        // Lets the reader convert colours itself, which the RGB32 request in SetVideoOutput relies
        // on.
        hr = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING, 1);
        if (FAILED(hr))
            return Fail("Failed to set enable advanced video processing attribute type for reader config.", hr), hr;
        // Without the engine's device (no window yet) the reader decodes on its own.
        ID3D11Device* device = EngineDevice();
        // m_manager stays null, which also tells ProtectDevice that no device is shared.
        if (!device) return S_OK;
        UINT token = 0;
        hr = g_mf.createDxgiDeviceManager(&token, &m_manager);
        if (FAILED(hr)) return Fail("MFCreateDXGIDeviceManager Failed ", hr), hr;
        // The token from the creation proves that the caller owns the manager. The device has to
        // be set before the reader is given the manager.
        hr = m_manager->ResetDevice(device, token);
        if (FAILED(hr)) return Fail("MFCreateDXGIDeviceManager Failed to reset device", hr), hr;
        hr = attributes->SetUnknown(MF_SOURCE_READER_D3D_MANAGER, m_manager);
        if (FAILED(hr)) return Fail("Failed to set D3D Manager for Video", hr), hr;
        return S_OK;
    }

    // Gives a borrowed pointer without adding a reference, so callers here must not release it.
    static ID3D11Device* EngineDevice() {
        if (!g_GpuDevice) return nullptr;
        GpuAdapterInfo info;
        if (!g_GpuDevice->AdapterInfo(&info)) return nullptr;
        return static_cast<ID3D11Device*>(info.device);
    }

    // Media Foundation decodes on its own threads with the engine's device.
    void ProtectDevice() {
        // Without a manager the reader was not given the engine's device, and its setting is left
        // alone.
        ID3D11Device* device = m_manager ? EngineDevice() : nullptr;
        if (!device) return;
        ID3D10Multithread* multithread = nullptr;
        const HRESULT hr = device->QueryInterface(IID_PPV_ARGS(&multithread));
        if (FAILED(hr)) {
            // Only reported; the opening goes on.
            Fail("Failed to query for d3d10 device.", hr);
            return;
        }
        // From now on the device guards its calls with a lock, so the decoding threads and the
        // renderer do not enter it together.
        multithread->SetMultithreadProtected(TRUE);
        Release(multithread);
    }

    // S_OK, or the failure after its message.
    HRESULT SetVideoOutput(IMFMediaType* native) {
        IMFMediaType* type = nullptr;
        HRESULT hr = g_mf.createMediaType(&type);
        if (FAILED(hr)) return Fail("Failed to create video output media type.", hr), hr;
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (FAILED(hr)) return Done(type, "Failed to set video output media major type.", hr);
        hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        if (FAILED(hr)) return Done(type, "Failed to set video sub-type attribute on media type.", hr);
        // Size and rate are copied from the native type, so the request changes the pixel format
        // only. A native type lacking either of them fails the opening.
        hr = CopyItem(native, type, MF_MT_FRAME_SIZE);
        if (FAILED(hr)) return Done(type, "Failed to copy video frame size attribute to media type.", hr);
        hr = CopyItem(native, type, MF_MT_FRAME_RATE);
        if (FAILED(hr)) return Done(type, "Failed to copy video frame rate attribute to media type.", hr);
        hr = m_reader->SetCurrentMediaType(kFirstVideoStream, nullptr, type);
        // A reader that cannot convert to RGB32 (Wine's decodes through
        // GStreamer without a colour converter) gives a YUV format, which
        // the frame read converts.
        for (const GUID& yuv : {MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_YUY2}) {
            // Skips the loop when RGB32 was accepted, and otherwise stops at the first YUV format
            // that is.
            if (SUCCEEDED(hr)) break;
            if (FAILED(type->SetGUID(MF_MT_SUBTYPE, yuv))) continue;
            if (SUCCEEDED(m_reader->SetCurrentMediaType(kFirstVideoStream, nullptr, type))) {
                hr = S_OK;
                // Switches LockKeptFrame and Stride over to the converted picture.
                m_yuv = yuv;
            }
        }
        // If no format was accepted, hr still holds the failure of the RGB32 attempt.
        if (FAILED(hr)) return Done(type, "Failed to set output media type on source reader.", hr);
        Release(type);
        UINT32 height = 0;
        // ConvertYuv and Stride need the size later, when the native type is gone.
        FrameSize(native, &m_width, &height, &hr);
        m_height = height;
        return S_OK;
    }

    // The kept frame in m_yuv as B, G, R, X rows of m_width pixels (BT.601,
    // limited range). The row size comes from the buffer's length.
    bool ConvertYuv(const uint8_t* src, uint32_t length) {
        // 64-bit, so the products below do not overflow 32 bits.
        const uint64_t w = m_width, h = m_height;
        if (w == 0 || h == 0) return false;
        // Chroma has half the rows, rounded up: a height of 5 has 3.
        const uint64_t chromaRows = (h + 1) / 2;
        uint64_t stride = 0;
        // YUY2 has one plane of h rows. In NV12 and I420 the chroma takes as many bytes as
        // chromaRows full rows, so 1382400 bytes at 1280 by 720 divide by 720 + 360 to a stride of
        // 1280.
        if (m_yuv == MFVideoFormat_YUY2) stride = length / h;
        else stride = length / (h + chromaRows);
        // A buffer too short for its rows is refused here, before any pixel is read.
        if (stride < (m_yuv == MFVideoFormat_YUY2 ? w * 2 : w)) return false;
        m_pixels.resize(size_t(w * h * 4));
        const uint8_t* luma = src;
        const uint8_t* chroma = src + stride * h;
        // In I420 the U and V rows are half as long as the luma rows.
        const uint64_t planeStride = stride / 2;
        for (uint64_t y = 0; y < h; ++y) {
            uint8_t* d = m_pixels.data() + y * w * 4;
            for (uint64_t x = 0; x < w; ++x, d += 4) {
                int Y, U, V;
                if (m_yuv == MFVideoFormat_YUY2) {
                    // Two pixels share the four bytes Y0, U, Y1, V. For x = 5 the group starts at
                    // byte 8 and the luma is its byte 2.
                    const uint8_t* p = src + y * stride + (x & ~uint64_t(1)) * 2;
                    Y = p[(x & 1) * 2];
                    U = p[1];
                    V = p[3];
                } else if (m_yuv == MFVideoFormat_NV12) {
                    Y = luma[y * stride + x];
                    // Two by two pixels share one U, V pair. For x = 5 and y = 3 that is chroma
                    // row 1, bytes 4 and 5.
                    const uint8_t* c = chroma + (y / 2) * stride + (x & ~uint64_t(1));
                    U = c[0];
                    V = c[1];
                } else {
                    Y = luma[y * stride + x];
                    U = chroma[(y / 2) * planeStride + x / 2];
                    // The V plane follows the chromaRows rows of the U plane.
                    V = chroma[planeStride * chromaRows + (y / 2) * planeStride + x / 2];
                }
                // Fixed-point arithmetic scaled by 256; the 128 added below rounds. With neutral
                // chroma, luma 16 gives 0 and luma 235 gives (65262 + 128) >> 8 = 255.
                const int c = 298 * (Y - 16), dU = U - 128, dV = V - 128;
                // Strong colours leave the byte range: luma 235 with U at 240 gives 481 for blue,
                // which becomes 255.
                auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
                d[0] = clamp((c + 516 * dU + 128) >> 8);
                d[1] = clamp((c - 100 * dU - 208 * dV + 128) >> 8);
                d[2] = clamp((c + 409 * dV + 128) >> 8);
                d[3] = 255;
            }
        }
        return true;
    }

    // False after a failing step's message; reading the type back may fail
    // and leaves the sound without a format.
    bool SetAudioOutput(VideoAudioFormat* format) {
        IMFMediaType* type = nullptr;
        HRESULT hr = g_mf.createMediaType(&type);
        if (FAILED(hr)) return Fail("Failed to create video output media type.", hr), false;
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        if (FAILED(hr)) return Done(type, "Failed to set audio output media major type.", hr), false;
        hr = type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
        if (FAILED(hr)) return Done(type, "Failed to set audio sub-type attribute on media type.", hr), false;
        // The play queue takes signed 16-bit samples.
        type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        // The type names only PCM and the sample size; rate and channel count are left for the
        // reader to fill in.
        hr = m_reader->SetCurrentMediaType(kFirstAudioStream, nullptr, type);
        if (FAILED(hr)) return Done(type, "Failed to set output media type on source reader.", hr), false;
        Release(type);
        // Reads back the completed type, the one that has the rate and channel count the reader
        // chose.
        hr = m_reader->GetCurrentMediaType(kFirstAudioStream, &type);
        if (FAILED(hr)) {
            Fail("Failed to get audio media type", hr);
            return true;
        }
        WAVEFORMATEX* wave = nullptr;
        UINT32 size = 0;
        hr = g_mf.createWaveFormat(type, &wave, &size, 0);
        Release(type);
        if (FAILED(hr) || !wave) {
            // A success without a structure has no error code of its own, so E_POINTER stands in.
            Fail("Failed to get audio media type", FAILED(hr) ? hr : E_POINTER);
            return true;
        }
        format->formatTag = wave->wFormatTag;
        format->channels = wave->nChannels;
        format->samplesPerSecond = wave->nSamplesPerSec;
        format->averageBytesPerSecond = wave->nAvgBytesPerSec;
        format->blockAlign = wave->nBlockAlign;
        format->bitsPerSample = wave->wBitsPerSample;
        format->extraSize = wave->cbSize;
        // The structure was allocated by Media Foundation with the COM task allocator, so it must
        // be freed with the matching call.
        CoTaskMemFree(wave);
        return true;
    }

    // Releases the type, reports, and gives hr back, so a failing step can clean up and return in
    // one statement.
    static HRESULT Done(IMFMediaType*& type, const char* message, HRESULT hr) {
        Release(type);
        Video_ReportFailure(message, hr);
        return hr;
    }

    // Copies an attribute as a variant, whatever its type. A key missing in from is a failure.
    static HRESULT CopyItem(IMFMediaType* from, IMFMediaType* to, const GUID& key) {
        PROPVARIANT var;
        PropVariantInit(&var);
        HRESULT hr = from->GetItem(key, &var);
        if (SUCCEEDED(hr)) hr = to->SetItem(key, var);
        PropVariantClear(&var);
        return hr;
    }

    // 1, or the failing result (negative) of the scan.
    int32_t ScanStreams(VideoSourceInfo* info) {
        // Adds one entry per stream in the reader's order, so a position in the list equals the
        // stream number ReadSample gives.
        for (DWORD stream = 0;; ++stream) {
            VideoStreamKind kind = VideoStreamKind::Other;
            // Goes through all native types of the stream; the last one that is audio or video
            // decides the kind.
            for (DWORD index = 0;; ++index) {
                IMFMediaType* type = nullptr;
                const HRESULT hr = m_reader->GetNativeMediaType(stream, index, &type);
                if (hr == MF_E_NO_MORE_TYPES) break;
                // There is no count to ask for: the first stream number that does not exist ends
                // the scan, and this is its successful end.
                if (hr == MF_E_INVALIDSTREAMNUMBER) return 1;
                // Returned without a message; Open passes it on.
                if (FAILED(hr)) return hr;
                GUID major = kNullGuid;
                if (SUCCEEDED(type->GetMajorType(&major))) {
                    if (major == MFMediaType_Audio) kind = VideoStreamKind::Audio;
                    else if (major == MFMediaType_Video) kind = VideoStreamKind::Video;
                }
                Release(type);
            }
            info->streams.push_back(kind);
        }
    }

    // On success the buffer stays locked and referenced in *buffer until Unlock. On failure
    // *buffer is null.
    static bool Lock(IMFSample* sample, IMFMediaBuffer** buffer, const uint8_t** data, uint32_t* length) {
        // Ends an earlier lock through the same pointer, which would otherwise be overwritten and
        // leak.
        Unlock(buffer);
        // A sample may consist of several buffers; this joins them so that the caller sees one
        // block.
        if (FAILED(sample->ConvertToContiguousBuffer(buffer))) return false;
        BYTE* bytes = nullptr;
        DWORD current = 0;
        if (FAILED((*buffer)->Lock(&bytes, nullptr, &current))) {
            // The buffer was not locked, so it is only released and does not go through Unlock.
            Release(*buffer);
            return false;
        }
        *data = bytes;
        *length = current;
        return true;
    }

    // Does nothing when no lock is held, so callers need not keep track.
    static void Unlock(IMFMediaBuffer** buffer) {
        if (!*buffer) return;
        (*buffer)->Unlock();
        Release(*buffer);
    }

    IMFMediaSource* m_source = nullptr;
    IMFDXGIDeviceManager* m_manager = nullptr;
    IMFSourceReader* m_reader = nullptr;
    // The sample last read and the kept one may be the same object; each pointer owns its own
    // reference.
    IMFSample* m_last = nullptr;
    IMFSample* m_kept = nullptr;
    IMFMediaBuffer* m_lastBuffer = nullptr;
    IMFMediaBuffer* m_keptBuffer = nullptr;
    // The YUV format the reader gives when it cannot give RGB32 (null GUID
    // otherwise), the frame size, and the frame converted from it.
    GUID m_yuv = {};
    UINT32 m_width = 0, m_height = 0;
    // LockKeptFrame hands out a pointer into this storage, valid until the next conversion.
    std::vector<uint8_t> m_pixels;
};

int32_t Open(const char* path, VideoSourceInfo* info, std::unique_ptr<VideoDecoder>* out) {
    auto decoder = std::make_unique<MfDecoder>();
    const int32_t r = decoder->Open(path, info);
    // On failure out stays untouched, and the decoder's destructor releases what was opened.
    if (r == 1) *out = std::move(decoder);
    return r;
}

// The names stand in the order of LoadLibraries' results: 1 is the first, 2 the second.
const VideoBackend kBackend = {
    .libraries = {"mfplat.dll", "mfreadwrite.dll"},
    .loadLibraries = LoadLibraries,
    .startup = Startup,
    .shutdown = Shutdown,
    .open = Open,
};

}  // namespace

const VideoBackend& VideoBackend_Platform() { return kBackend; }
