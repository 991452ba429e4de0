// Gamepad slots: every pad the game can see sits in a numbered slot (the pad
// number scripts pass). Slots 0..3 are the XInput users, slots 4..11 the
// DirectInput pad pool (only while DirectInput is in use). The back ends
// write the records; the builtins and the debug overlay read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/RValue.h"

struct GamepadMapping;

struct GamepadOption {
    std::string name;
    RValue value = RValue_MakeUndefined();
    bool changed = false;
};

constexpr int32_t kGamepadDescriptionSize = 512;
// Reading codes: bit 12 names the other kind (an axis half as a button, a
// button as an axis value), bit 13 the negative half, bit 15 a reversed axis.
constexpr int32_t kGamepadOtherKind = 0x1000;
constexpr int32_t kGamepadNegativeHalf = 0x2000;
constexpr int32_t kGamepadHalfMarker = 0x4000;
constexpr int32_t kGamepadReversed = 0x8000;

class CGamepad {
public:
    CGamepad(int32_t buttons, int32_t axes);
    ~CGamepad();
    CGamepad(const CGamepad&) = delete;
    CGamepad& operator=(const CGamepad&) = delete;

    void Resize(int32_t buttons, int32_t axes);
    // Hat arrays of n entries (values kept where they fit).
    void ResizeHats(int32_t hats);
    void Clear();
    void SetConnected(bool connected);
    bool IsButtonDown(int32_t code) const;
    float GetAxisValue(int32_t code) const;
    // Looks the controller GUID up in the database (frees a mapping the pad owns).
    void FindMapping(const uint8_t guid[16]);
    GamepadOption* FindOption(const char* name);
    void SetDescription(const char* text);
    // Replaces the mapping (a pad-owned one is freed).
    void SetMapping(const GamepadMapping* mapping, bool owned);

    bool connected = false;
    int32_t buttonCount = 0;
    int32_t axisCount = 0;
    int32_t hatCount = 0;
    std::vector<float> buttonsPrevious, buttons;
    std::vector<float> axes, axesPrevious;
    std::vector<int32_t> hats, hatsPrevious;
    const GamepadMapping* mapping = nullptr;
    bool ownsMapping = false;
    std::string guidText;  // empty: none
    float buttonThreshold = 0.5f;
    float axisDeadZone = 0.0f;
    float vibrationLeft = 0.0f;  // 0..1 (Gamepad_VibrationLevel)
    float vibrationRight = 0.0f;
    char description[kGamepadDescriptionSize] = {};
    std::vector<GamepadOption> options;
};

// A motor level: clamped to 0..1, NaN counts as 0.
inline float Gamepad_VibrationLevel(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// ---- the slot table ----
int32_t Gamepad_Count();
CGamepad* Gamepad_Slot(int32_t slot);  // null outside the table or for an empty slot
// Logs the request; resizes the table when the count differs (new slots empty).
void Gamepad_SetCount(int32_t count);
void Gamepad_SetSlot(int32_t slot, CGamepad* pad);
int32_t Gamepad_SlotOf(const CGamepad* pad);  // -1 when in no slot
// Frees every record and empties the table.
void Gamepad_FreeSlots();
// Restart: "gamepad discovered" again for every connected pad.
void Gamepad_Rediscover();

// ---- the DirectInput pad pool: eight records, a free stack ----
constexpr int32_t kGamepadPoolSize = 8;
constexpr int32_t kGamepadFirstPoolSlot = 4;
void GamepadPool_Create();
CGamepad* GamepadPool_Record(int32_t i);
CGamepad* GamepadPool_Take();  // null when every record is bound
void GamepadPool_Return(CGamepad* pad);
// Forgets the pool (its records are freed with the slots).
void GamepadPool_Forget();
