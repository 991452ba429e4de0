// The controller mapping database: for a controller GUID, which raw axis,
// button or hat of a DirectInput device feeds each of the 40 standard pad
// inputs. Mappings are written as text ("guid,name,key:value,..."); the
// database is a list, newest first, filled from the built-in rows, the
// gamecontrollerdb.txt beside the game, the SDL_GAMECONTROLLERCONFIG
// environment variable and the mapping builtins.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kMappingInputCount = 40;
// The standard inputs in their order, each with the key mapping texts name
// it by: the one list the input ids and the key table are made from.
#define VORREL_MAPPING_INPUTS(X)         \
    X(MI_A, "a")                         \
    X(MI_B, "b")                         \
    X(MI_X, "x")                         \
    X(MI_Y, "y")                         \
    X(MI_LEFTSHOULDER, "leftshoulder")   \
    X(MI_RIGHTSHOULDER, "rightshoulder") \
    X(MI_LEFTTRIGGER, "lefttrigger")     \
    X(MI_RIGHTTRIGGER, "righttrigger")   \
    X(MI_GUIDE, "guide")                 \
    X(MI_START, "start")                 \
    X(MI_LEFTSTICK, "leftstick")         \
    X(MI_RIGHTSTICK, "rightstick")       \
    X(MI_DPUP, "dpup")                   \
    X(MI_DPDOWN, "dpdown")               \
    X(MI_DPLEFT, "dpleft")               \
    X(MI_DPRIGHT, "dpright")             \
    X(MI_LEFTX, "leftx")                 \
    X(MI_LEFTX_POS, "+leftx")            \
    X(MI_LEFTX_NEG, "-leftx")            \
    X(MI_LEFTY, "lefty")                 \
    X(MI_LEFTY_POS, "+lefty")            \
    X(MI_LEFTY_NEG, "-lefty")            \
    X(MI_RIGHTX, "rightx")               \
    X(MI_RIGHTX_POS, "+rightx")          \
    X(MI_RIGHTX_NEG, "-rightx")          \
    X(MI_RIGHTY, "righty")               \
    X(MI_RIGHTY_POS, "+righty")          \
    X(MI_RIGHTY_NEG, "-righty")          \
    X(MI_BACK, "back")                   \
    X(MI_MISC1, "misc1")                 \
    X(MI_MISC2, "misc2")                 \
    X(MI_MISC3, "misc3")                 \
    X(MI_MISC4, "misc4")                 \
    X(MI_PADDLE1, "paddle1")             \
    X(MI_PADDLE2, "paddle2")             \
    X(MI_PADDLE3, "paddle3")             \
    X(MI_PADDLE4, "paddle4")             \
    X(MI_TOUCHPAD, "touchpad")           \
    X(MI_MISC5, "misc5")                 \
    X(MI_MISC6, "misc6")

// The standard inputs by number.
enum MappingInputId : int32_t {
#define VORREL_MAPPING_INPUT_ID(id, key) id,
    VORREL_MAPPING_INPUTS(VORREL_MAPPING_INPUT_ID)
#undef VORREL_MAPPING_INPUT_ID
};
// No input (one past the last).
constexpr int32_t MI_NONE = kMappingInputCount;
static_assert(MI_MISC6 + 1 == MI_NONE);

enum MappingInputType : int32_t { MAPPING_NONE = 0, MAPPING_AXIS = 1, MAPPING_BUTTON = 2, MAPPING_HAT = 3 };
constexpr int32_t kMappingHalfPositive = 1, kMappingHalfNegative = 2, kMappingInverted = 4;

enum MappingPlatform : int32_t {
    MAPPING_PLATFORM_WINDOWS = 0,
    MAPPING_PLATFORM_MACOS = 1,
    MAPPING_PLATFORM_ANDROID = 4,
    MAPPING_PLATFORM_LINUX = 6,
};

struct MappingInput {
    int32_t type = MAPPING_NONE;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t flags = 0;
};

struct GamepadMapping {
    GamepadMapping* next = nullptr;
    std::string guid;
    std::string name;
    int32_t platform = MAPPING_PLATFORM_WINDOWS;
    bool fromDatabase = false;
    MappingInput inputs[kMappingInputCount];

    GamepadMapping(std::string g, std::string n) : guid(std::move(g)), name(std::move(n)) {}
    std::string ToString() const;
};

// The key text of a standard input (null past the table).
const char* MappingInput_Key(int32_t input);

// A new mapping (owned by the caller, fromDatabase clear) or null when the
// text lacks its GUID and name.
GamepadMapping* GamepadMapping_Parse(const char* text);

// ---- the database ----
GamepadMapping* GamepadMapping_DatabaseHead();
// Puts a mapping at the head (it then belongs to the database).
void GamepadMapping_AddToDatabase(GamepadMapping* mapping);
// Parses and adds; logs "Unable to parse mapping string" when it does not parse.
bool GamepadMapping_AddString(const char* text);
int32_t GamepadMapping_LoadBuiltIn();
int32_t GamepadMapping_LoadFile(const char* name);
// The start-up fill: built-in rows, gamecontrollerdb.txt, the environment.
void GamepadMapping_LoadDatabase();
// Frees every database mapping (process end and tests).
void GamepadMapping_ClearDatabase();
// The first Windows mapping for a GUID text (letter case ignored), or null.
const GamepadMapping* GamepadMapping_Find(const char* guidText);

// The value of standard input `input` computed from a device's raw arrays.
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int32_t input, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount);
void GamepadMapping_MarkUsedAxes(const GamepadMapping* mapping, uint8_t* flags, int32_t size);
void GamepadMapping_MarkUsedButtons(const GamepadMapping* mapping, uint8_t* flags, int32_t size);
