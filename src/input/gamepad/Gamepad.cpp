/*
 * Holds the state of each pad for the current and the previous frame, the slot table that scripts
 * index and the pool of eight pads for DirectInput devices. Connection changes go through
 * SetConnected, which posts the event with the pad's slot number, so a pad has to be in its slot
 * before it connects. Slots hold raw pointers: the pool owns its records and Gamepad_FreeSlots
 * deletes the others, with InPool telling the two apart.
 */
#include "input/gamepad/Gamepad.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/DebugOutput.h"
#include "input/gamepad/GamepadMapping.h"
#include "library/ds/DsEventMaps.h"
#include "runtime/Async.h"

namespace {

std::vector<CGamepad*> g_slots;

// freeStack points into records and owns nothing; entries 0 to freeCount - 1 are the records not
// bound to a device.
struct Pool {
    std::unique_ptr<CGamepad> records[kGamepadPoolSize];
    CGamepad* freeStack[kGamepadPoolSize] = {};
    int32_t freeCount = 0;
    bool made = false;
} g_pool;

bool InPool(const CGamepad* pad) {
    for (const auto& r : g_pool.records)
        if (r.get() == pad) return true;
    return false;
}

void PostConnection(int32_t slot, bool connected) {
    const int32_t map = DsMap_CreateFromArgs(2, "event_type", 0.0, connected ? "gamepad discovered" : "gamepad lost",
                                             "pad_index", double(slot), nullptr);
    if (map >= 0) AsyncEvent_PostMap(map, ASYNC_EVENT_SYSTEM);
}

template <typename T>
void ResizeKeeping(std::vector<T>& v, int32_t n) {
    // Entries that fit keep their value, new ones are 0 and a negative count is taken as 0.
    v.resize(size_t(n > 0 ? n : 0), T{});
}

}  // namespace

CGamepad::CGamepad(int32_t buttonsWanted, int32_t axesWanted) : buttonCount(buttonsWanted), axisCount(axesWanted) {
    ResizeKeeping(buttons, buttonCount);
    ResizeKeeping(buttonsPrevious, buttonCount);
    ResizeKeeping(axes, axisCount);
    ResizeKeeping(axesPrevious, axisCount);
}

CGamepad::~CGamepad() {
    // A mapping that is not owned, such as one from GamepadMapping_Find, belongs elsewhere and
    // stays.
    if (ownsMapping) delete mapping;
    for (GamepadOption& o : options) RValue_Free(&o.value);
}

void CGamepad::Resize(int32_t buttonsWanted, int32_t axesWanted) {
    if (buttonsWanted != buttonCount) {
        buttonCount = buttonsWanted;
        ResizeKeeping(buttons, buttonCount);
        ResizeKeeping(buttonsPrevious, buttonCount);
    }
    if (axesWanted != axisCount) {
        axisCount = axesWanted;
        ResizeKeeping(axes, axisCount);
        ResizeKeeping(axesPrevious, axisCount);
    }
}

void CGamepad::ResizeHats(int32_t hatsWanted) {
    hatCount = hatsWanted;
    ResizeKeeping(hats, hatCount);
    ResizeKeeping(hatsPrevious, hatCount);
}

void CGamepad::Clear() {
    std::fill(buttons.begin(), buttons.end(), 0.0f);
    std::fill(buttonsPrevious.begin(), buttonsPrevious.end(), 0.0f);
    std::fill(axes.begin(), axes.end(), 0.0f);
    std::fill(axesPrevious.begin(), axesPrevious.end(), 0.0f);
    std::fill(hats.begin(), hats.end(), 0);
    std::fill(hatsPrevious.begin(), hatsPrevious.end(), 0);
    for (GamepadOption& o : options) {
        o.name.clear();
        o.changed = false;
        // The old value is released before it is overwritten; the option entry itself stays in the
        // list without a name.
        RValue_Free(&o.value);
        o.value = RValue_MakeUndefined();
    }
}

void CGamepad::SetConnected(bool now) {
    const bool changed = connected != now;
    connected = now;
    // Repeated calls with the same state post nothing, so DInput_Poll can call this each frame.
    // The slot is -1 for a pad in no slot.
    if (changed) PostConnection(Gamepad_SlotOf(this), now);
    if (!now) Clear();
}

bool CGamepad::IsButtonDown(int32_t code) const {
    if (code < 0) return false;
    if (!(code & kGamepadOtherKind)) return code < buttonCount && buttons[size_t(code)] >= buttonThreshold;
    const bool negative = (code & kGamepadNegativeHalf) != 0;
    // Code 0x3001 is the negative half of axis 1: at -0.8 with a dead zone of 0.2, half is 0.8,
    // which counts as down at a threshold of 0.5. The value is not rescaled past the dead zone
    // here, unlike in GetAxisValue.
    const int32_t i = code & ~(kGamepadOtherKind | kGamepadNegativeHalf | kGamepadHalfMarker);
    if (i >= axisCount) return false;
    const float s = axes[size_t(i)];
    const float d = axisDeadZone;
    float half = 0.0f;
    if (negative) {
        half = s < -d ? std::fabs(s) : 0.0f;
    } else {
        half = s > d ? s : 0.0f;
    }
    return half >= buttonThreshold;
}

float CGamepad::GetAxisValue(int32_t code) const {
    if (code < 0) return 0.0f;
    if (code & kGamepadOtherKind) {
        const int32_t i = code & ~kGamepadOtherKind;
        return i < buttonCount ? buttons[size_t(i)] : 0.0f;
    }
    const float sign = (code & kGamepadReversed) ? -1.0f : 1.0f;
    const int32_t i = code & ~kGamepadReversed;
    if (i >= axisCount) return 0.0f;
    const float s = axes[size_t(i)];
    const float d = axisDeadZone;
    if (d > 0.0f) {
        if (std::fabs(s) < d) return 0.0f * sign;
        const float u = s >= 0.0f ? 1.0f : -1.0f;
        // Caught before the division below, which would be by 0 or a negative number.
        if (d >= 1.0f) return u * sign;
        // Rescales what lies past the dead zone to the full range: a dead zone of 0.2 and a
        // reading of 0.6 give 0.4 / 0.8 = 0.5, or -0.5 for a reversed axis.
        return ((std::fabs(s) - d) / (1.0f - d)) * u * sign;
    }
    return s * sign;
}

void CGamepad::SetMapping(const GamepadMapping* m, bool owned) {
    // Setting the mapping the pad already has must not delete it.
    if (ownsMapping && mapping != m) delete mapping;
    mapping = m;
    ownsMapping = m && owned;
}

void CGamepad::FindMapping(const uint8_t guid[16]) {
    if (ownsMapping) SetMapping(nullptr, false);
    char text[33];
    // Each byte becomes two lower-case hex digits, 32 in all; the terminator of one step is
    // overwritten by the next.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", guid[i]);
    guidText = text;
    mapping = GamepadMapping_Find(text);
    ownsMapping = false;
    if (!mapping) g_DebugOutputChannel.Printf("No gamepad mapping found for GUID %s\n", text);
}

GamepadOption* CGamepad::FindOption(const char* name) {
    if (!name) return nullptr;
    // The pointer returned goes into the options vector and is stale once that vector grows.
    for (GamepadOption& o : options) {
        if (o.name.size() != std::strlen(name)) continue;
        bool same = true;
        for (size_t i = 0; i < o.name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(o.name[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return &o;
    }
    return nullptr;
}

void CGamepad::SetDescription(const char* text) {
    std::snprintf(description, sizeof description, "%s", text ? text : "");
}

// ---- slots ----

int32_t Gamepad_Count() { return int32_t(g_slots.size()); }

CGamepad* Gamepad_Slot(int32_t slot) { return slot >= 0 && slot < Gamepad_Count() ? g_slots[size_t(slot)] : nullptr; }

void Gamepad_SetCount(int32_t count) {
    g_DebugOutputChannel.Printf("Attempting to set gamepadcount to %d\n", count);
    if (count < 0) count = 0;
    if (count != Gamepad_Count()) g_slots.resize(size_t(count), nullptr);
}

// The pad that was in the slot is not freed, so its owner must still hold it.
void Gamepad_SetSlot(int32_t slot, CGamepad* pad) {
    if (slot >= 0 && slot < Gamepad_Count()) g_slots[size_t(slot)] = pad;
}

int32_t Gamepad_SlotOf(const CGamepad* pad) {
    for (size_t i = 0; i < g_slots.size(); ++i)
        if (g_slots[i] == pad) return int32_t(i);
    return -1;
}

void Gamepad_FreeSlots() {
    for (CGamepad*& pad : g_slots) {
        // Pool records are left to GamepadPool_Forget; deleting them here would free them twice.
        if (pad && !InPool(pad)) delete pad;
        pad = nullptr;
    }
    // Emptied without the count's log line: the game's output has ended.
    g_slots.clear();
}

void Gamepad_Rediscover() {
    for (int32_t i = 0; i < Gamepad_Count(); ++i)
        if (g_slots[size_t(i)] && g_slots[size_t(i)]->connected) PostConnection(i, true);
}

// ---- pool ----

void GamepadPool_Create() {
    if (g_pool.made) return;
    for (int32_t i = 0; i < kGamepadPoolSize; ++i) g_pool.records[i] = std::make_unique<CGamepad>(128, 40);
    // Entry 0 on top of the stack.
    for (int32_t i = 0; i < kGamepadPoolSize; ++i) g_pool.freeStack[i] = g_pool.records[kGamepadPoolSize - 1 - i].get();
    g_pool.freeCount = kGamepadPoolSize;
    g_pool.made = true;
}

CGamepad* GamepadPool_Record(int32_t i) { return i >= 0 && i < kGamepadPoolSize ? g_pool.records[i].get() : nullptr; }

CGamepad* GamepadPool_Take() {
    if (g_pool.freeCount <= 0) return nullptr;
    // On a fresh pool the first device gets record 0, and with it slot 4.
    return g_pool.freeStack[--g_pool.freeCount];
}

void GamepadPool_Return(CGamepad* pad) {
    // A record may be returned once per Take, or two devices would share it.
    if (pad && g_pool.freeCount < kGamepadPoolSize) g_pool.freeStack[g_pool.freeCount++] = pad;
}

void GamepadPool_Forget() {
    // Slots are cleared while the records still exist, because InPool compares against them and
    // could not recognise the pointers later.
    for (CGamepad*& pad : g_slots)
        if (InPool(pad)) pad = nullptr;
    for (auto& r : g_pool.records) r.reset();
    g_pool.freeCount = 0;
    g_pool.made = false;
}
