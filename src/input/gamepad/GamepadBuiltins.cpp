/*
 * Lets game scripts query and tune the pad slots. Gamepad_RegisterBuiltins ties the script names
 * to the functions here; a typical one finds the slot from its first argument, turns a script
 * constant into a reading code that suits the slot's back end, and answers from values already
 * stored in the CGamepad, so no device is read during the call. The mapping builtins work either
 * on one pad or on the shared mapping database. A slot lookup may give null, and the functions
 * test for that before using the pad.
 */
#include "input/gamepad/GamepadBuiltins.h"

#include <string>

#include "core/DebugOutput.h"
#include "input/gamepad/Gamepad.h"
#include "input/gamepad/GamepadBackends.h"
#include "input/gamepad/GamepadMapping.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// Numbers below this pass through both translators unchanged, so a script can also give a raw
// index such as 3.
constexpr int32_t kFirstConstant = 32768;
constexpr int32_t kXInputSlots = 4;

// Standard-layout button index of the constants 32769.. (-1: none on XInput).
struct ButtonConstant {
    int32_t constant, standard, xinput;
};
// The two layouts order their buttons differently: 32769 is standard button 0 but XInput reading
// 12, while 32781 is standard 12 and XInput 0.
constexpr ButtonConstant kButtons[] = {
    {32769, 0, 12},  {32770, 1, 13},  {32771, 2, 14},  {32772, 3, 15},  {32773, 4, 8},   {32774, 5, 9},
    {32775, 6, 10},  {32776, 7, 11},  {32777, 8, 5},   {32778, 9, 4},   {32779, 10, 6},  {32780, 11, 7},
    {32781, 12, 0},  {32782, 13, 1},  {32783, 14, 2},  {32784, 15, 3},  {32799, 16, -1}, {32800, 17, -1},
    {32801, 18, -1}, {32802, 19, -1}, {32803, 20, -1}, {32804, 21, -1}, {32805, 22, -1}, {32806, 23, -1},
    {32807, 24, -1}, {32808, 25, -1}, {32809, 26, -1}, {32810, 27, -1},
};
constexpr int32_t kAxisLeftX = 32785, kAxisLeftY = 32786, kAxisRightX = 32787, kAxisRightY = 32788;

bool g_warned = false;

// The two instance pointers stay unnamed because no builtin here uses them; a body sees only
// result, argc and args.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

void WarnNoXInput() {
    // The flag is set only once a message has really been printed, so a script that polls a button
    // every frame logs it once.
    if (XInput_Available() || g_warned) return;
    g_DebugOutputChannel.Printf("!!!!! %s not found. Gamepad support disabled", "xinput1_3.dll");
    g_warned = true;
}

// A missing argument reads as 0 and raises no error, so a call without a pad number addresses slot
// 0.
int32_t IntArg(int argc, RValue* args, int i) { return argc > i ? ZBGetInt32(args, i) : 0; }
float FloatArg(int argc, RValue* args, int i) { return argc > i ? ZBGetFloat(args, i) : 0.0f; }

CGamepad* PadArg(int argc, RValue* args) { return Gamepad_Slot(IntArg(argc, args, 0)); }

void SetReal(RValue& result, double v) { result = RValue_MakeReal(v); }

BUILTIN(F_IsSupported) {
    (void)argc, (void)args;
    SetReal(result, XInput_Available() ? 1 : 0);
}
BUILTIN(F_GetDeviceCount) {
    (void)argc, (void)args;
    SetReal(result, Gamepad_Count());
}
BUILTIN(F_IsConnected) {
    const CGamepad* pad = PadArg(argc, args);
    SetReal(result, pad && pad->connected ? 1 : 0);
}
BUILTIN(F_GetDescription) {
    const CGamepad* pad = PadArg(argc, args);
    RValue_SetString(&result, pad ? pad->description : nullptr);
}

BUILTIN(F_GetButtonThreshold) {
    const CGamepad* pad = PadArg(argc, args);
    SetReal(result, pad ? pad->buttonThreshold : 0.0);
}
BUILTIN(F_GetAxisDeadzone) {
    const CGamepad* pad = PadArg(argc, args);
    SetReal(result, pad ? pad->axisDeadZone : 0.0);
}

// Shared by the two setters, which differ only in field and message. The script gets 0 whether or
// not the value was stored. Both 0 and 1 are accepted; 1.5 raises the error and leaves the field
// as it was.
void SetTuning(RValue& result, int argc, RValue* args, float CGamepad::*field, const char* error) {
    SetReal(result, 0);
    CGamepad* pad = PadArg(argc, args);
    if (!pad) return;
    const float v = FloatArg(argc, args, 1);
    if (v < 0.0f || v > 1.0f) {
        Error_Raise("%s", error);
        return;
    }
    pad->*field = v;
}
BUILTIN(F_SetButtonThreshold) {
    SetTuning(result, argc, args, &CGamepad::buttonThreshold, "Button threshold is outside the accepted range");
}
BUILTIN(F_SetAxisDeadzone) {
    SetTuning(result, argc, args, &CGamepad::axisDeadZone, "Axis dead zone is outside the accepted range");
}

BUILTIN(F_ButtonCount) {
    const CGamepad* pad = PadArg(argc, args);
    // A disconnected pad answers 0 whatever count its object still holds.
    SetReal(result, pad && pad->connected ? pad->buttonCount : 0);
}
BUILTIN(F_AxisCount) {
    const CGamepad* pad = PadArg(argc, args);
    SetReal(result, pad && pad->connected ? pad->axisCount : 0);
}
BUILTIN(F_HatCount) {
    const CGamepad* pad = PadArg(argc, args);
    SetReal(result, pad && pad->connected ? pad->hatCount : 0);
}

// The current and previous value of a button, or of an axis half used as one.
bool ButtonValues(const CGamepad* pad, int32_t code, float* now, float* before) {
    *now = *before = 0.0f;
    // Only a negative code gives false, which makes QueryButton keep its initial 0. The -1 entries
    // of the XInput column end here.
    if (code < 0) return false;
    if (!(code & kGamepadOtherKind)) {
        // An index past the end counts as a button at 0.0 but still gives true, so the caller goes
        // on to compare it with the threshold.
        if (code >= pad->buttonCount) return true;
        *now = pad->buttons[size_t(code)];
        *before = pad->buttonsPrevious[size_t(code)];
        return true;
    }
    const bool negative = (code & kGamepadNegativeHalf) != 0;
    // The flag bits must come off before the bounds check, because only the remaining bits are the
    // axis index.
    const int32_t i = code & ~(kGamepadOtherKind | kGamepadNegativeHalf | kGamepadHalfMarker);
    if (i >= pad->axisCount) return true;
    const float d = pad->axisDeadZone;
    // Values inside the dead zone become 0 and the others keep their size without rescaling. With
    // a dead zone of 0.2, the negative half turns -0.5 into 0.5, and both -0.1 and 0.6 into 0.
    auto half = [negative, d](float s) {
        if (negative) return s < -d ? -s : 0.0f;
        return s > d ? s : 0.0f;
    };
    *now = half(pad->axes[size_t(i)]);
    *before = half(pad->axesPrevious[size_t(i)]);
    return true;
}

enum class ButtonQuery { Check, Pressed, Released, Value };

void QueryButton(RValue& result, int argc, RValue* args, ButtonQuery query) {
    // Set first so that each early return below leaves a valid number.
    SetReal(result, 0);
    WarnNoXInput();
    const CGamepad* pad = PadArg(argc, args);
    if (!pad) return;
    // The slot number takes part because the index depends on it: 32769 becomes 12 on slot 0 and 0
    // on slot 4.
    const int32_t code = Gamepad_ButtonConstantToIndex(IntArg(argc, args, 0), IntArg(argc, args, 1));
    float v = 0.0f, p = 0.0f;
    if (!ButtonValues(pad, code, &v, &p)) return;
    const float t = pad->buttonThreshold;
    switch (query) {
    case ButtonQuery::Check: SetReal(result, v >= t ? 1 : 0); break;
    // An edge needs the two stored readings on opposite sides of the threshold. At 0.5, going from
    // 0.3 to 0.7 is pressed, 0.7 to 0.3 is released, and 0.7 to 0.8 is neither.
    case ButtonQuery::Pressed: SetReal(result, v >= t && p < t ? 1 : 0); break;
    case ButtonQuery::Released: SetReal(result, v < t && p >= t ? 1 : 0); break;
    // The threshold plays no part here, but an axis half has already been through the dead zone.
    case ButtonQuery::Value: SetReal(result, v); break;
    }
}
BUILTIN(F_ButtonCheck) { QueryButton(result, argc, args, ButtonQuery::Check); }
BUILTIN(F_ButtonCheckPressed) { QueryButton(result, argc, args, ButtonQuery::Pressed); }
BUILTIN(F_ButtonCheckReleased) { QueryButton(result, argc, args, ButtonQuery::Released); }
BUILTIN(F_ButtonValue) { QueryButton(result, argc, args, ButtonQuery::Value); }

BUILTIN(F_AxisValue) {
    SetReal(result, 0);
    WarnNoXInput();
    const CGamepad* pad = PadArg(argc, args);
    if (!pad) return;
    // On XInput slots the code can carry kGamepadReversed beside the index, so it has to reach
    // GetAxisValue whole.
    SetReal(result, pad->GetAxisValue(Gamepad_AxisConstantToIndex(IntArg(argc, args, 0), IntArg(argc, args, 1))));
}

BUILTIN(F_HatValue) {
    SetReal(result, 0);
    WarnNoXInput();
    const CGamepad* pad = PadArg(argc, args);
    if (!pad) return;
    const int32_t hat = IntArg(argc, args, 1);
    // The count and the vector are separate members, so the index is checked against both; outside
    // either one the 0 stays.
    if (hat >= 0 && hat < pad->hatCount && size_t(hat) < pad->hats.size()) SetReal(result, pad->hats[size_t(hat)]);
}

BUILTIN(F_RemoveMapping) {
    (void)result;
    if (CGamepad* pad = PadArg(argc, args)) pad->SetMapping(nullptr, false);
}

BUILTIN(F_TestMapping) {
    (void)result;
    CGamepad* pad = PadArg(argc, args);
    if (!pad) return;
    // The old mapping goes before the text is even read, so a bad string does not bring it back.
    pad->SetMapping(nullptr, false);
    const char* text = argc > 1 ? ZBGetString(args, 1) : nullptr;
    // The parsed mapping is newly allocated and never enters the database, so the pad receives the
    // only pointer to it.
    pad->SetMapping(GamepadMapping_Parse(text), true);
}

BUILTIN(F_GetMapping) {
    const CGamepad* pad = PadArg(argc, args);
    if (!pad) {
        // Failures come back as ordinary text, so a script has to compare strings to tell them
        // from a mapping.
        RValue_SetString(&result, "device index out of range");
    } else if (!pad->mapping) {
        RValue_SetString(&result, "no mapping");
    } else {
        RValue_SetString(&result, pad->mapping->ToString().c_str());
    }
}

BUILTIN(F_GetGuid) {
    const CGamepad* pad = PadArg(argc, args);
    if (!pad) {
        RValue_SetString(&result, "device index out of range");
    } else {
        RValue_SetString(&result, pad->guidText.empty() ? "none" : pad->guidText.c_str());
    }
}

BUILTIN(F_SetVibration) {
    SetReal(result, 0);
    WarnNoXInput();
    CGamepad* pad = PadArg(argc, args);
    if (!pad) return;
    // The levels are only stored in the pad here; this call drives no motor itself.
    pad->vibrationLeft = Gamepad_VibrationLevel(FloatArg(argc, args, 1));
    pad->vibrationRight = Gamepad_VibrationLevel(FloatArg(argc, args, 2));
}

BUILTIN(F_Enumerate) { (void)result, (void)argc, (void)args; }

BUILTIN(F_AddMappingFromString) {
    (void)result;
    // Only the database changes. The new row goes to its head, where later lookups meet it before
    // older rows with the same GUID.
    GamepadMapping_AddString(argc > 0 ? ZBGetString(args, 0) : nullptr);
}

// The script gets the number of rows accepted, so 0 stands both for a file that was not found and
// for one without a usable row.
BUILTIN(F_AddMappingFromFile) { SetReal(result, GamepadMapping_LoadFile(argc > 0 ? ZBGetString(args, 0) : nullptr)); }

BUILTIN(F_GetHardwareMappings) {
    (void)argc, (void)args;
    std::string all;
    // The walk starts at the head, so the newest rows come first. Loading this text back from a
    // file would reverse the order, and with it which of two rows for one GUID wins.
    for (const GamepadMapping* m = GamepadMapping_DatabaseHead(); m; m = m->next) all += m->ToString() + "\n";
    RValue_SetString(&result, all.c_str());
}

BUILTIN(F_SetColour) {
    SetReal(result, 0);
    WarnNoXInput();
    if (!PadArg(argc, args)) return;
    (void)IntArg(argc, args, 1);
}

const char* OptionName(int argc, RValue* args) {
    // The kind is tested first so that a name that is not a string gives null instead of a
    // converted value; both callers print that null as an empty name.
    return argc > 1 && RValue_GetKind(&args[1]) == VALUE_STRING ? ZBGetString(args, 1) : nullptr;
}

BUILTIN(F_SetOption) {
    result = RValue_MakeBool(false);
    WarnNoXInput();
    CGamepad* pad = PadArg(argc, args);
    if (!pad) return;
    const char* name = OptionName(argc, args);
    GamepadOption* option = pad->FindOption(name);
    if (!option) {
        g_DebugOutputChannel.Printf("Failed to set option '%s' for gamepad %d.\n", name ? name : "",
                                    IntArg(argc, args, 0));
        return;
    }
    // Without a third argument the old value stays, yet the option is still marked as changed and
    // the script gets true.
    if (argc > 2) RValue_Copy(&option->value, &args[2]);
    option->changed = true;
    result = RValue_MakeBool(true);
}

BUILTIN(F_GetOption) {
    // Undefined lets a script tell a missing pad or option from one whose value is 0 or false.
    result = RValue_MakeUndefined();
    WarnNoXInput();
    CGamepad* pad = PadArg(argc, args);
    if (!pad) return;
    const char* name = OptionName(argc, args);
    const GamepadOption* option = pad->FindOption(name);
    if (!option) {
        g_DebugOutputChannel.Printf("Could not get option '%s' for gamepad %d.\n", name ? name : "",
                                    IntArg(argc, args, 0));
        return;
    }
    RValue_Copy(&result, &option->value);
}

}  // namespace

int32_t Gamepad_ButtonConstantToIndex(int32_t pad, int32_t constant) {
    if (constant < kFirstConstant) return constant;
    const bool xinput = pad >= 0 && pad < kXInputSlots;
    for (const ButtonConstant& b : kButtons)
        if (b.constant == constant) return xinput ? b.xinput : b.standard;
    // An unknown constant is refused on XInput. On other slots it goes on unchanged, and
    // ButtonValues judges it by its flag bits.
    return xinput ? -1 : constant;
}

int32_t Gamepad_AxisConstantToIndex(int32_t pad, int32_t constant) {
    if (constant < kFirstConstant) return constant;
    const bool xinput = pad >= 0 && pad < kXInputSlots;
    if (!xinput) {
        switch (constant) {
        case kAxisLeftX: return 0;
        case kAxisLeftY: return 1;
        case kAxisRightX: return 2;
        case kAxisRightY: return 3;
        default: return constant;
        }
    }
    switch (constant) {
    // Only XInput slots get the reversed flag on their Y axes: left Y is 1 with the flag on slot
    // 0, and plain 1 on slot 4.
    case kAxisLeftY: return 1 | kGamepadReversed;
    case kAxisRightX: return 2;
    case kAxisRightY: return 3 | kGamepadReversed;
    // Serves kAxisLeftX, but also sends every unlisted constant to axis 0, where the other slots
    // would return it unchanged.
    default: return 0;
    }
}

void Gamepad_ResetWarning() { g_warned = false; }

void Gamepad_RegisterBuiltins() {
    // The last number matches the arguments the function reads, so keep the two in step when a
    // builtin gains or loses one.
    Function_Add("gamepad_is_supported", F_IsSupported, 0);
    Function_Add("gamepad_get_device_count", F_GetDeviceCount, 0);
    Function_Add("gamepad_is_connected", F_IsConnected, 1);
    Function_Add("gamepad_get_description", F_GetDescription, 1);
    Function_Add("gamepad_get_button_threshold", F_GetButtonThreshold, 1);
    Function_Add("gamepad_set_button_threshold", F_SetButtonThreshold, 2);
    Function_Add("gamepad_get_axis_deadzone", F_GetAxisDeadzone, 1);
    Function_Add("gamepad_set_axis_deadzone", F_SetAxisDeadzone, 2);
    Function_Add("gamepad_button_count", F_ButtonCount, 1);
    Function_Add("gamepad_button_check", F_ButtonCheck, 2);
    Function_Add("gamepad_button_check_pressed", F_ButtonCheckPressed, 2);
    Function_Add("gamepad_button_check_released", F_ButtonCheckReleased, 2);
    Function_Add("gamepad_button_value", F_ButtonValue, 2);
    Function_Add("gamepad_axis_count", F_AxisCount, 1);
    Function_Add("gamepad_axis_value", F_AxisValue, 2);
    Function_Add("gamepad_hat_value", F_HatValue, 2);
    Function_Add("gamepad_hat_count", F_HatCount, 1);
    Function_Add("gamepad_remove_mapping", F_RemoveMapping, 1);
    Function_Add("gamepad_test_mapping", F_TestMapping, 2);
    Function_Add("gamepad_get_mapping", F_GetMapping, 1);
    Function_Add("gamepad_get_guid", F_GetGuid, 1);
    Function_Add("gamepad_set_vibration", F_SetVibration, 3);
    Function_Add("gamepad_enumerate", F_Enumerate, 0);
    Function_Add("gamepad_add_hardware_mapping_from_string", F_AddMappingFromString, 1);
    Function_Add("gamepad_add_hardware_mapping_from_file", F_AddMappingFromFile, 1);
    Function_Add("gamepad_get_hardware_mappings", F_GetHardwareMappings, 0);
    Function_Add("gamepad_set_color", F_SetColour, 2);
    Function_Add("gamepad_set_colour", F_SetColour, 2);
    Function_Add("gamepad_set_option", F_SetOption, 3);
    Function_Add("gamepad_get_option", F_GetOption, 2);
}
