// Audio input: the list of capture device names, the open inputs with their
// handles, and the ZBAL_Input calls. Main thread only; each capture device
// fills its own ring on a thread of the mixer layer.

#include "audio/lib/ZbalInternal.h"

#include "audio/mixer/Capture.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerServices.h"
#include "audio/mixer/MixerTypes.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace zbal {

namespace {

// Opens capture devices by name, hands out integer handles for them and copies their recorded
// samples to the caller. A CaptureDevice owns one open device, and the single AudioInputManager
// owns the name list, the open inputs and the freed handles. ZBAL_InputStart turns a list index
// into a handle, which the read, available and stop calls then use. Indices belong to the current
// name list and can change meaning when the set of devices changes; a handle stays with its input
// until it is stopped.
struct CaptureDevice {
    explicit CaptureDevice(std::string n) : name(std::move(n)) {
        device = zbalcCaptureOpenDevice(name.c_str(), mixer::kCaptureRate, mixer::kFormatMono16, 32000);
        if (!device) ZBAL_Log(mixer::kLogError, "Error: Unable to open audio input device '%s'\n", name.c_str());
    }
    ~CaptureDevice() { Stop(); }
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    // Needs an open device; ZBAL_InputStart checks this before calling.
    void Start() {
        zbalcCaptureStart(device);
        capturing = true;
    }
    // Closes and deletes the device, so a stopped input cannot be started again. A second call
    // does nothing more, which lets the destructor follow an explicit Stop.
    void Stop() {
        if (device) {
            zbalcCaptureCloseDevice(device);
            delete device;
            device = nullptr;
        }
        capturing = false;
    }

    std::string name;
    ALCdevice_struct* device = nullptr;
    bool capturing = false;
};

class AudioInputManager {
public:
    // Reads the mixer layer's names; keeps the old order (and texts) when
    // the new names are a permutation of the list.
    std::int32_t RefreshDevices() {
        const char* names = zbalcGetString(nullptr, mixer::kCaptureDeviceSpecifier);
        if (!names) {
            m_names.clear();
            return 0;
        }
        std::deque<std::string> fresh;
        // The names lie one after another, each ending in a zero byte, and an empty name ends the
        // list: "A\0B\0\0" gives A and B.
        for (const char* p = names; *p; p += std::char_traits<char>::length(p) + 1) fresh.emplace_back(p);
        // Compares sorted copies. If {A, B} comes back as {B, A}, the old list stays and index 0
        // still means A; a device added or removed replaces the list.
        std::deque<std::string> a = fresh, b = m_names;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (a != b) m_names = std::move(fresh);
        return static_cast<std::int32_t>(m_names.size());
    }
    // Stable texts: a deque never moves its elements on growth, and the
    // list is only replaced as a whole.
    const std::string* Name(std::int32_t index) const {
        return index >= 0 && index < static_cast<std::int32_t>(m_names.size())
                   ? &m_names[static_cast<std::size_t>(index)]
                   : nullptr;
    }
    CaptureDevice* FindActive(std::int32_t handle) {
        auto it = m_inputs.find(handle);
        return it != m_inputs.end() && it->second->capturing ? it->second.get() : nullptr;
    }
    // Keeps a device from being opened twice; the match is by name, as indices can shift.
    bool IsOpen(const std::string& name) const {
        for (auto& [h, d] : m_inputs)
            if (d->name == name) return true;
        return false;
    }
    // Freed handles are reused oldest first, before a new number is made. After 0, 1 and 2,
    // stopping 2 and then 0 makes the next starts return 2, 0 and 3.
    std::int32_t TakeHandle() {
        if (!m_freed.empty()) {
            const std::int32_t h = m_freed.front();
            m_freed.pop_front();
            return h;
        }
        return m_next++;
    }
    // Erasing destroys the CaptureDevice, so pointers to it end here. A handle without an entry is
    // simply put back for reuse.
    void FreeHandle(std::int32_t h) {
        m_inputs.erase(h);
        m_freed.push_back(h);
    }
    std::map<std::int32_t, std::unique_ptr<CaptureDevice>>& Inputs() { return m_inputs; }
    // Numbering starts again at 0, so handles from before a reset must not be kept.
    void Reset() {
        m_inputs.clear();  // closes every device
        m_freed.clear();
        m_next = 0;
    }

private:
    std::deque<std::string> m_names;
    std::map<std::int32_t, std::unique_ptr<CaptureDevice>> m_inputs;
    std::deque<std::int32_t> m_freed;
    std::int32_t m_next = 0;
};

AudioInputManager& Inputs() {
    static AudioInputManager manager;
    return manager;
}

std::int32_t NoActiveInput() { return Fail(ZBAL_BAD_HANDLE, "Handle did not map to an active audio input\n"); }

}  // namespace

// Called first by ZBAL_Quit.
void CloseAllInputs() { Inputs().Reset(); }

}  // namespace zbal

using namespace zbal;

std::int32_t ZBAL_InputGetCount(std::int32_t* outCount) {
    if (!outCount) return NullArgument();
    *outCount = Inputs().RefreshDevices();
    return ZBAL_OK;
}

std::int32_t ZBAL_InputGetInfo(std::int32_t index, AudioInputInfo* out) {
    if (!out) return NullArgument();
    Inputs().RefreshDevices();
    const std::string* name = Inputs().Name(index);
    if (!name) return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing audio input device\n");
    // The text belongs to the name list: it stays valid until a refresh finds a different set of
    // devices, so callers who need it longer should copy it.
    out->name = name->c_str();
    return ZBAL_OK;
}

std::int32_t ZBAL_InputStart(std::int32_t index, std::int32_t* outHandle) {
    if (!outHandle) return NullArgument();
    AudioInputManager& m = Inputs();
    // Refreshed first, so the index is read against the devices present now.
    m.RefreshDevices();
    const std::string* name = m.Name(index);
    if (!name) return Fail(ZBAL_BAD_HANDLE, "Index does not map to an existing audio input device\n");
    if (m.IsOpen(*name)) return Fail(ZBAL_BAD_STATE, "Audio input device is already active\n");
    const std::int32_t handle = m.TakeHandle();
    auto input = std::make_unique<CaptureDevice>(*name);
    if (!input->device) {
        // A failed open gives the handle back, at the end of the reuse list.
        m.FreeHandle(handle);
        return Fail(ZBAL_FAILED, "Failed to open audio input device\n");
    }
    input->Start();
    // The device is stored only once it is capturing, and the map owns it from here.
    m.Inputs()[handle] = std::move(input);
    *outHandle = handle;
    return ZBAL_OK;
}

std::int32_t ZBAL_InputStop(std::int32_t handle) {
    CaptureDevice* input = Inputs().FindActive(handle);
    if (!input) return NoActiveInput();
    input->Stop();
    // The input pointer is dead after this line.
    Inputs().FreeHandle(handle);
    return ZBAL_OK;
}

std::int32_t ZBAL_InputRead(std::int32_t handle, void* buffer, std::int32_t bytes) {
    if (!buffer) return NullArgument();
    if (bytes < 0) return Fail(ZBAL_OUT_OF_RANGE, "Requested audio input data size cannot be less than 0\n");
    if (bytes % 2 != 0) return Fail(ZBAL_OUT_OF_RANGE, "Requested audio input data size must be a multiple of 2\n");
    CaptureDevice* input = Inputs().FindActive(handle);
    if (!input) return NoActiveInput();
    // Samples are 16-bit mono, so 4096 bytes ask for 2048 samples. This is why odd sizes are
    // refused above.
    zbalcCaptureSamples(input->device, buffer, bytes / 2);
    return ZBAL_OK;
}

std::int32_t ZBAL_InputGetAvailable(std::int32_t handle, std::int32_t* outBytes) {
    if (!outBytes) return NullArgument();
    CaptureDevice* input = Inputs().FindActive(handle);
    if (!input) return NoActiveInput();
    std::int32_t samples = 0;
    // The device counts samples while callers count bytes, hence the doubling: 480 samples are
    // reported as 960.
    zbalcGetIntegerv(input->device, mixer::kCaptureSamples, 1, &samples);
    *outBytes = samples * 2;
    return ZBAL_OK;
}

std::int32_t ZBAL_InputGetNumActive(std::int32_t* outCount) {
    if (!outCount) return NullArgument();
    std::int32_t n = 0;
    for (auto& [h, d] : Inputs().Inputs())
        if (d->capturing) ++n;
    *outCount = n;
    return ZBAL_OK;
}

std::int32_t ZBAL_InputGetActiveHandles(std::int32_t* out, std::int32_t capacity, std::int32_t* outCount) {
    // A null out is allowed with capacity 0, which lets a caller ask for the count alone.
    if (!outCount || (!out && capacity > 0)) return NullArgument();
    std::int32_t n = 0;
    for (auto& [h, d] : Inputs().Inputs()) {
        if (!d->capturing) continue;
        // Counting goes on when the array is full: with three active inputs and capacity 2, two
        // handles are written and outCount is 3. Handles come in ascending order, as the map is
        // sorted.
        if (n < capacity) out[n] = h;
        ++n;
    }
    *outCount = n;
    return ZBAL_OK;
}
