// The test host's capture endpoints: none unless a test names some. An open
// device runs no thread; the test hands it packets with DeliverPacket.

#include "audio/mixer/Capture.h"
#include "audio/mixer/MixerServices.h"
#include "audio/mixer/MixerTypes.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Stands in for capture hardware with a list of names set by a test and a list of the devices
// currently open. Opening succeeds only for a listed name, and the opened device can then be
// looked up by that name until it is destroyed. One mutex guards both lists and the text buffer.
struct HostCaptureDevice;

std::mutex g_lock;
std::vector<std::string> g_names;
std::vector<HostCaptureDevice*> g_open;
char g_list[1024];

struct HostCaptureDevice : ALCdevice_capture {
    explicit HostCaptureDevice(std::string n) : name(std::move(n)) {}
    ~HostCaptureDevice() override {
        std::lock_guard<std::mutex> guard(g_lock);
        // Without this, a lookup could return a device already destroyed.
        g_open.erase(std::remove(g_open.begin(), g_open.end(), this), g_open.end());
    }
    std::string name;
};

}  // namespace

void MixerCapture_SetTestDevices(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_names = names;
}

ALCdevice_capture* MixerCapture_FindTestDevice(const std::string& name) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (HostCaptureDevice* d : g_open)
        if (d->name == name) return d;
    return nullptr;
}

const char* MixerCapture_EnumerateDevices() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::memset(g_list, 0, sizeof g_list);
    std::size_t at = 0;
    for (const std::string& n : g_names) {
        // "Mic" needs 5 free bytes: three letters, its NUL and the closing one. The first name
        // that does not fit ends the list.
        if (at + n.size() + 2 > sizeof g_list) break;  // room for its NUL and the closing empty name
        std::memcpy(g_list + at, n.c_str(), n.size() + 1);
        at += n.size() + 1;
    }
    // Points to a shared buffer that the next call rewrites.
    return g_list;
}

ALCdevice_capture* MixerCapture_OpenByName(const char* name) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (std::find(g_names.begin(), g_names.end(), name) == g_names.end()) {
        ZBAL_Log(mixer::kLogError, "could not find device %s\n", name);
        return nullptr;
    }
    auto* device = new HostCaptureDevice(name);
    g_open.push_back(device);
    return device;
}
