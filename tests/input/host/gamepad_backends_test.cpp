// The XInput and DirectInput back ends against the test host's scripted
// pads and devices: start-up, device classification and controller GUIDs,
// rescans, reads, loss and the mapped layout; the gamepad builtins on top.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../GamepadTestSupport.h"
#include "core/DebugOutput.h"
#include "gamedata/GameHeader.h"
#include "input/InputRecorder.h"
#include "input/gamepad/Gamepad.h"
#include "input/gamepad/GamepadBackends.h"
#include "input/gamepad/GamepadBuiltins.h"
#include "input/gamepad/GamepadMapping.h"
#include "input/gamepad/GamepadSystem.h"
#include "platform/CommandLine.h"
#include "platform/PlatformEngineHooks.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// Drives the gamepad back ends through a fake host that holds the pads, their scripted state and
// their failure results. A test first fills that host, then starts the back ends, steps frames
// with Gamepad_ReadFrame and checks the result through builtins called by name, through slot
// fields or through the queue of connect and loss events. Host changes made after start-up show up
// at a later read, rescan or device change. Debug text travels through this pointer, which the
// fixture aims at its own string so that a callback without captures can append to it.
std::string* g_log = nullptr;

// A HID game controller with vendor/product ids in its product GUID.
HostDInputDevice Controller(uint8_t serial, uint16_t vendor, uint16_t product, int buttons, int axes, int povs) {
    // Vendor and product go in as little-endian byte pairs, so 0x2DC8 and 0x3105 become C8 2D 05
    // 31, and the PIDVID tail marks the GUID as carrying ids. The serial goes only into the
    // instance GUID, the names and the path, which lets two devices share a model and still be
    // told apart.
    HostDInputDevice d;
    d.instance.instanceGuid[0] = serial;
    d.instance.instanceGuid[15] = 0xAB;
    d.instance.productGuid[0] = uint8_t(vendor);
    d.instance.productGuid[1] = uint8_t(vendor >> 8);
    d.instance.productGuid[2] = uint8_t(product);
    d.instance.productGuid[3] = uint8_t(product >> 8);
    std::memcpy(d.instance.productGuid + 10, "PIDVID", 6);
    d.instance.deviceType = kDInputHidDevice | 0x14;
    d.instance.productName = "Product " + std::to_string(serial);
    d.instance.instanceName = "Instance " + std::to_string(serial);
    d.vendorProduct = uint32_t(vendor) | uint32_t(product) << 16;
    // The default path has no "ig_" part, the marker that the XInput case below puts in its own
    // path. A device built here is therefore judged by its ids unless a test replaces the path.
    d.path = "\\\\?\\hid#vid_xxxx&pid_yyyy#" + std::to_string(serial);
    uint32_t id = 1;
    // Enumerated in a scrambled order: the offsets decide the numbering.
    for (int p = 0; p < povs; ++p) d.objects.push_back({kDInputObjectPov, DINPUT_AXIS_OTHER, id++});
    for (int b = 0; b < buttons; ++b) d.objects.push_back({kDInputObjectButton, DINPUT_AXIS_OTHER, id++});
    // Axes run from the highest down, after the hats and buttons. Indices 0 to 5 take the six
    // named axis types and anything above becomes a slider, so nine axes give X to RZ and three
    // sliders.
    for (int a = axes - 1; a >= 0; --a)
        d.objects.push_back({kDInputObjectAxis, a < 6 ? DInputAxisType(a) : DINPUT_AXIS_SLIDER, id++});
    return d;
}

// Writes the value zero-extended to 32 bits: -1000 is stored as 0x0000FC18. A reader has to take
// the low 16 bits as signed to get -1000 back. The offset is in bytes, four per axis, and the
// tests expect 1000 to read as 1.0.
void SetAxis(HostDInputDevice& d, int offset, int16_t value) {
    const uint32_t v = uint16_t(value);
    std::memcpy(d.state + offset, &v, 4);
}

// Gives each test a fresh host, log and error state. Start-up is left to the test, because the
// back ends look at the scripted devices when they are initialised.
class GamepadBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The function table outlives a single test, so registration is skipped once the names are
        // there.
        if (!Function_IsRegistered("gamepad_is_supported")) Gamepad_RegisterBuiltins();
        GamepadMapping_ClearDatabase();
        GamepadMapping_LoadBuiltIn();
        GamepadSystem_Host() = HostGamepadSystem{};
        g_CommandLine.noDirectInput = false;
        g_GameHeader.featureMask = ~0ull;
        g_InputRecorder.playing = false;
        // The missing-library warning is given once and then held back. Without this reset, a test
        // that expects it would depend on which tests ran earlier.
        Gamepad_ResetWarning();
        DebugOutput_ResetSinks();
        g_log = &log;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        // The sinks were reset just before, so the callback has to be installed after that call.
        // It reads g_log when text arrives, which is why g_log is set first.
        g_DebugOutputSinks.callback = [](const char* text) { *g_log += text; };
        Error_ResetState();
        g_ErrorState.headless = true;
        // Taking the events also empties the queue, so anything left from earlier cannot leak into
        // the first comparison.
        TakePadEvents();
    }
    void TearDown() override {
        // Shutdown has to come before the handle check, since the back end holds its device
        // handles until then. Tests that replace the whole host in a loop make the same check
        // themselves, because this one sees just the last set of devices.
        Gamepad_Shutdown();
        TakePadEvents();
        for (const HostDInputDevice& d : GamepadSystem_Host().devices)
            EXPECT_EQ(d.live, 0) << "device handles released";
        g_CommandLine.noDirectInput = false;
        Error_ResetState();
        // The callback dereferences g_log, so it is removed before the pointer is cleared.
        DebugOutput_ResetSinks();
        g_log = nullptr;
    }

    // Looks the builtin up by name and calls its entry directly, without an instance. The
    // arguments are freed here, strings included, so callers do not free what they pass in; the
    // result belongs to the caller. An unknown name fails the expectation.
    static RValue Call(const char* name, std::vector<RValue> args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        RValue result = RValue_MakeUndefined();
        if (BuiltinFunctionEntry* entry = Function_GetEntry(index))
            entry->function(result, nullptr, nullptr, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // Reads the numeric field whatever the kind of the result, so it serves builtins that return a
    // bool as well as those that return a number.
    static double Real(const char* name, std::vector<double> args) {
        std::vector<RValue> values;
        for (double a : args) values.push_back(RValue_MakeReal(a));
        RValue r = Call(name, values);
        const double v = r.real;
        RValue_Free(&r);
        return v;
    }
    static std::string Text(const char* name, std::vector<double> args) {
        std::vector<RValue> values;
        for (double a : args) values.push_back(RValue_MakeReal(a));
        RValue r = Call(name, values);
        const char* chars = RValue_GetKind(&r) == VALUE_STRING && r.str ? CountedString_GetText(r.str) : nullptr;
        std::string text = chars ? chars : "<none>";
        RValue_Free(&r);
        return text;
    }
    static RValue String(const char* text) {
        RValue v = RValue_MakeUndefined();
        RValue_SetString(&v, text);
        return v;
    }
    static HostGamepadSystem& Sys() { return GamepadSystem_Host(); }

    std::string log;
};

// ---- XInput ----

TEST_F(GamepadBackendTest, XInputPadsConnectAtAPollAndReadEachFrame) {
    // Set before start-up because the initial poll is what finds the pad. Slot numbers follow the
    // XInput index, so this pad is slot 1.
    Sys().xinput[1].present = true;
    Sys().xinput[1].subType = 7;
    Gamepad_InitBackends();
    EXPECT_EQ(Real("gamepad_get_device_count", {}), 12);
    EXPECT_EQ(Real("gamepad_is_supported", {}), 1);
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered 1"}));
    EXPECT_EQ(Text("gamepad_get_description", {1}), "XInput GUITAR");
    EXPECT_EQ(Text("gamepad_get_guid", {1}), "none");
    EXPECT_EQ(Text("gamepad_get_mapping", {1}), "no mapping");
    EXPECT_EQ(Sys().xinput[1].reads, 1) << "the poll does not read values";

    // A reference into the host, so later writes to r change what the next frame reads.
    XInputReading& r = Sys().xinput[1].reading;
    r.leftTrigger = r.rightTrigger = 255;
    r.thumbLY = 32767;
    r.thumbRX = -32768;
    Gamepad_ReadFrame();
    const CGamepad* pad = Gamepad_Slot(1);
    // Full triggers of 255 arrive as 1.0 in buttons 10 and 11, and the other fourteen have to stay
    // at 0.
    for (int b = 0; b < 16; ++b) EXPECT_EQ(pad->buttons[size_t(b)], b == 10 || b == 11 ? 1.0f : 0.0f) << b;
    EXPECT_FLOAT_EQ(pad->axes[1], 1.0f);
    EXPECT_FLOAT_EQ(pad->axes[2], -1.0f);
    // The range -32768 to 32767 has no exact middle. Mapping it linearly onto -1 to 1 puts a raw 0
    // at 2 * 32768 / 65535 - 1, about 0.0000153.
    EXPECT_NEAR(pad->axes[0], 0.0000153f, 1e-7f) << "a stick at rest is not exactly 0";
    EXPECT_NE(Real("gamepad_axis_value", {1, 32785}), 0.0);
    // The slot stores the pushed-up stick as +1, as XInput reports it, and the builtin returns it
    // with the sign turned.
    EXPECT_FLOAT_EQ(float(Real("gamepad_axis_value", {1, 32786})), -1.0f) << "up reads negative";
    EXPECT_EQ(Real("gamepad_button_value", {1, 32775}), 1.0);
    EXPECT_EQ(Real("gamepad_button_check", {1, 32799}), 0) << "no guide button on XInput";

    // A press lasts one frame as "pressed"; the release one frame as "released".
    r.buttons = 1 << 12;  // A
    Gamepad_ReadFrame();
    EXPECT_EQ(Real("gamepad_button_check_pressed", {1, 32769}), 1);
    Gamepad_ReadFrame();
    EXPECT_EQ(Real("gamepad_button_check_pressed", {1, 32769}), 0);
    EXPECT_EQ(Real("gamepad_button_check", {1, 32769}), 1);
    r.buttons = 0;
    Gamepad_ReadFrame();
    EXPECT_EQ(Real("gamepad_button_check_released", {1, 32769}), 1);

    // Vibration goes out with the next read, clamped.
    EXPECT_EQ(Real("gamepad_set_vibration", {1, 2, -3}), 0);
    // 2 is cut to 1 and -3 to 0 when the value is stored, before any read sends it out.
    EXPECT_FLOAT_EQ(pad->vibrationLeft, 1.0f);
    EXPECT_FLOAT_EQ(pad->vibrationRight, 0.0f);
    Real("gamepad_set_vibration", {1, 0.5, 0.25});
    Gamepad_ReadFrame();
    // The motors take 0 to 65535 and the fraction is dropped: 0.5 gives 32767.5 and so 32767, 0.25
    // gives 16383.75 and so 16383.
    EXPECT_EQ(Sys().xinput[1].leftMotor, 32767);
    EXPECT_EQ(Sys().xinput[1].rightMotor, 16383);
    // NaN counts as 0 and never reaches the motor's integer.
    Real("gamepad_set_vibration", {1, std::nan(""), 0.75});
    EXPECT_EQ(pad->vibrationLeft, 0.0f);
    Gamepad_ReadFrame();
    EXPECT_EQ(Sys().xinput[1].leftMotor, 0);
    EXPECT_EQ(Sys().xinput[1].rightMotor, 49151);

    // Unplugged: the frame's read notices, once.
    r.buttons = 1 << 12;
    // The button is read as held before the pad goes away, so the check after the loss proves that
    // the old state was cleared. Two reads follow the unplugging to show that the loss is reported
    // a single time.
    Gamepad_ReadFrame();
    Sys().xinput[1].present = false;
    Gamepad_ReadFrame();
    Gamepad_ReadFrame();
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"lost 1"}));
    EXPECT_EQ(Real("gamepad_button_check", {1, 32769}), 0);
    EXPECT_EQ(Text("gamepad_get_description", {1}), "");
    // Plugged in again: only a device change finds it.
    Sys().xinput[1].present = true;
    Gamepad_ReadFrame();
    EXPECT_EQ(TakePadEvents(), std::vector<std::string>{});
    // The hook is connected by hand here and reset straight after the call, so it does not stay
    // installed for later tests.
    g_PlatformEngineHooks.deviceChanged = Gamepad_DeviceChanged;
    g_PlatformEngineHooks.deviceChanged();
    PlatformEngineHooks_Reset();
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered 1"}));
}

TEST_F(GamepadBackendTest, XInputStaysQuietWithoutItsLibraryOrItsUsageFlag) {
    Sys().xinput[0].present = true;
    // Clears bit 2 of the mask and leaves the other bits set. The pad is present, so the missing
    // event comes from the mask alone.
    g_GameHeader.featureMask = ~uint64_t{4};
    Gamepad_InitBackends();
    EXPECT_EQ(TakePadEvents(), std::vector<std::string>{}) << "the game does not use pads";
    // The back ends are shut down so that the second half can start them again under other
    // conditions. The host is kept, and pad 0 is still present in it.
    Gamepad_Shutdown();

    g_GameHeader.featureMask = ~0ull;
    Sys().xinputPresent = false;
    Gamepad_InitBackends();
    EXPECT_EQ(Real("gamepad_is_supported", {}), 0);
    // The count stays at 12 because DirectInput still starts and adds its slots, even though
    // XInput is missing.
    EXPECT_EQ(Real("gamepad_get_device_count", {}), 12);
    EXPECT_EQ(Real("gamepad_is_connected", {0}), 0);
    Real("gamepad_button_check", {0, 32769});
    Real("gamepad_axis_value", {0, 32785});
    const std::string warning = "!!!!! xinput1_3.dll not found. Gamepad support disabled";
    const size_t first = log.find(warning);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "warned once";
}

TEST_F(GamepadBackendTest, XInputIsNotReadWhileTheWindowIsOutOrPlaybackRuns) {
    Sys().xinput[0].present = true;
    Gamepad_InitBackends();
    Sys().xinput[0].reading.buttons = 1 << 12;
    // The press is already waiting in the host. The first read is skipped because of the playback
    // and leaves the button at 0; the second, with playback off, picks it up.
    g_InputRecorder.playing = true;
    Gamepad_ReadFrame();
    g_InputRecorder.playing = false;
    EXPECT_EQ(Real("gamepad_button_check", {0, 32769}), 0);
    Gamepad_ReadFrame();
    EXPECT_EQ(Real("gamepad_button_check", {0, 32769}), 1);
}

// ---- DirectInput ----

TEST_F(GamepadBackendTest, DevicesThatXInputServesOrThatCannotBeUsedGetNoRecord) {
    // One device and whether it should end up in the DirectInput list. A device that XInput
    // already serves would otherwise appear in two slots.
    struct Case {
        const char* what;
        HostDInputDevice device;
        bool listed;
    };
    // Takes the device by value, so a case can alter one field of a standard controller and leave
    // the rest as built.
    auto with = [](HostDInputDevice d, auto change) {
        change(d);
        return d;
    };
    std::vector<Case> cases;
    cases.push_back({"plain controller", Controller(1, 0x2DC8, 0x3105, 4, 2, 0), true});
    cases.push_back(
        {"XInput path, unlisted ids",
         with(Controller(2, 0x1234, 0x5678, 4, 2, 0), [](auto& d) { d.path = "\\\\?\\hid#vid_1234&ig_00"; }), false});
    cases.push_back({"vendor 0531", Controller(3, 0x0531, 0x0001, 4, 2, 0), false});
    cases.push_back({"known XInput type 31", Controller(4, 0x045E, 0x028E, 4, 2, 0), false});
    cases.push_back({"known XInput type 32", Controller(5, 0x045E, 0x0B12, 4, 2, 0), false});
    cases.push_back({"known type 34 stays", Controller(6, 0x054C, 0x05C4, 4, 2, 0), true});
    cases.push_back({"not HID",
                     with(Controller(7, 0x7777, 0x0102, 4, 2, 0), [](auto& d) { d.instance.deviceType = 0x14; }),
                     false});
    cases.push_back({"cannot be created",
                     with(Controller(8, 0x7777, 0x0102, 4, 2, 0), [](auto& d) { d.createFails = true; }), false});
    // Carries the same ids as the refused type 31 case above. It is listed because the tests for
    // XInput devices are skipped when the path cannot be read.
    cases.push_back({"path unreadable: no tests made",
                     with(Controller(9, 0x045E, 0x028E, 4, 2, 0), [](auto& d) { d.pathOk = false; }), true});
    cases.push_back({"refused Switch ids", Controller(10, 0x057E, 0x200E, 4, 2, 0), false});
    cases.push_back({"fails to open",
                     with(Controller(11, 0x7777, 0x0102, 4, 2, 0), [](auto& d) { d.prepareFails = true; }), false});
    // This and the next case mark the limit: with the same ids, 21 buttons are accepted and 22
    // refused.
    cases.push_back({"Switch pad with 21 buttons", Controller(12, 0x057E, 0x2009, 21, 2, 0), true});
    cases.push_back({"Switch pad with 22 buttons", Controller(13, 0x057E, 0x2009, 22, 2, 0), false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host per case keeps the device under test at index 0 and the list free of earlier
        // ones.
        Sys() = HostGamepadSystem{};
        Sys().devices.push_back(c.device);
        Gamepad_InitBackends();
        EXPECT_EQ(DInput_DeviceList() != nullptr, c.listed);
        Gamepad_Shutdown();
        // Refused devices count too: a handle opened in order to classify a device has to be given
        // back even when no record is made.
        EXPECT_EQ(Sys().devices[0].live, 0) << "released";
    }
}

TEST_F(GamepadBackendTest, ControllerGuidsComeFromTheProductGuid) {
    // The bytes past the four ids are zero until PIDVID is copied to offset 10, the form that the
    // conversion recognises.
    uint8_t product[16] = {0xC8, 0x2D, 0x05, 0x31};
    std::memcpy(product + 10, "PIDVID", 6);
    uint8_t out[16];
    auto text = [&out] {
        char t[33];
        // Each step writes two digits and a terminator that the next step overwrites. The last one
        // ends at t[32], which is why the buffer has 33 characters.
        for (int i = 0; i < 16; ++i) std::snprintf(t + 2 * i, 3, "%02x", out[i]);
        return std::string(t);
    };
    // The result is the lead byte 03, then vendor and product, each padded to four bytes: c82d0000
    // and 05310000.
    DInput_ControllerGuid(product, 0x2DC8, 0x3105, out);
    EXPECT_EQ(text(), "03000000c82d00000531000000000000");
    // With both ids passed as 0 the lead byte turns to 05, while vendor and product still appear,
    // so they are taken from the GUID and not from the arguments.
    DInput_ControllerGuid(product, 0, 0, out);
    EXPECT_EQ(text(), "05000000c82d00000531000000000000") << "ids unknown";
    // Bytes 10 to 15 do not spell PIDVID, so the GUID is passed through whole.
    uint8_t other[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    DInput_ControllerGuid(other, 1, 1, out);
    EXPECT_EQ(text(), "0102030405060708090a0b0c0d0e0f10") << "other forms unchanged";
}

// Angles are in hundredths of a degree, and the bits are 1 up, 2 right, 4 down and 8 left, with
// diagonals adding two. The sectors are 45 degrees wide around their centres, so up-right ends at
// 6750: 6700 still gives 3 and 6800 gives 2. 35900 wraps round to up. A low word of 0xFFFF means
// centred, whatever the high word holds.
TEST_F(GamepadBackendTest, PovAnglesBecomeDirectionBits) {
    struct Case {
        uint32_t value;
        int32_t bits;
    } cases[] = {{35900, 1}, {0, 1},     {4500, 3},  {6700, 3},       {6800, 2},      {9000, 2},
                 {18000, 4}, {27000, 8}, {31500, 9}, {0xFFFFFFFF, 0}, {0x0000FFFF, 0}};
    for (const Case& c : cases) EXPECT_EQ(DInput_PovToHat(c.value), c.bits) << c.value;
}

TEST_F(GamepadBackendTest, UnmappedDeviceReadsInItsOwnOrder) {
    HostDInputDevice d = Controller(1, 0x1111, 0x2222, 3, 9, 1);  // X..RZ and three sliders
    // Buttons start at byte 48 of the state, hats at 32 and axes at 0, four bytes apart. The
    // device is filled in before it is added, because the host list stores a copy.
    d.state[48 + 2] = 0x80;
    SetAxis(d, 0, 500);
    SetAxis(d, 4, -1000);
    SetAxis(d, 24, 250);   // slider 1
    SetAxis(d, 28, 1000);  // slider 2
    const uint32_t pov = 9000;
    std::memcpy(d.state + 32, &pov, 4);
    Sys().devices.push_back(d);
    Gamepad_InitBackends();
    Gamepad_ReadFrame();
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered 4"}));
    EXPECT_EQ(Text("gamepad_get_description", {4}), "Product 1");
    EXPECT_EQ(Text("gamepad_get_guid", {4}), "03000000111100002222000000000000");
    EXPECT_NE(log.find("No gamepad mapping found for GUID 03000000111100002222000000000000\n"), std::string::npos);
    EXPECT_EQ(Real("gamepad_button_count", {4}), 3);
    EXPECT_EQ(Real("gamepad_axis_count", {4}), 9);
    EXPECT_EQ(Real("gamepad_hat_count", {4}), 1);
    EXPECT_EQ(Real("gamepad_button_check", {4, 2}), 1);
    // Raw values are divided by 1000, so 500 reads as 0.5. Axes 6 and 7 are the sliders at bytes
    // 24 and 28; the hat follows at 32, which leaves no room in the state for a third slider.
    EXPECT_FLOAT_EQ(float(Real("gamepad_axis_value", {4, 0})), 0.5f);
    EXPECT_FLOAT_EQ(float(Real("gamepad_axis_value", {4, 1})), -1.0f);
    EXPECT_FLOAT_EQ(float(Real("gamepad_axis_value", {4, 6})), 0.25f);
    EXPECT_FLOAT_EQ(float(Real("gamepad_axis_value", {4, 7})), 1.0f);
    EXPECT_FLOAT_EQ(float(Real("gamepad_axis_value", {4, 8})), 0.0f) << "a third slider reads 0";
    EXPECT_EQ(Real("gamepad_hat_value", {4, 0}), 2);
    // The device has one hat, so index 1 is out of range and reads 0.
    EXPECT_EQ(Real("gamepad_hat_value", {4, 1}), 0);
    // An axis half used as a button: bit 12, bit 13 for the negative half.
    EXPECT_EQ(Real("gamepad_button_check", {4, 4096 + 8192 + 1}), 1);
    EXPECT_EQ(Real("gamepad_button_check", {4, 4096 + 1}), 0);
}

TEST_F(GamepadBackendTest, MappedDeviceHasTheStandardLayoutPlusItsUnnamedInputs) {
    // The 8BitDo Adapter 2 row names 12 buttons (0..4, 6..11, 13, 14 minus
    // some) and axes 0, 1, 3, 4.
    HostDInputDevice d = Controller(1, 0x2DC8, 0x3105, 16, 6, 1);
    // The value 1 counts as pressed here just as 0x80 does in the unmapped test.
    d.state[48 + 0] = 1;   // a
    d.state[48 + 5] = 1;   // unnamed raw button 5
    SetAxis(d, 8, 400);    // raw axis 2 (Z), unnamed
    SetAxis(d, 4, -1000);  // lefty
    const uint32_t pov = 0;
    std::memcpy(d.state + 32, &pov, 4);
    Sys().devices.push_back(d);
    Gamepad_InitBackends();
    Gamepad_ReadFrame();
    EXPECT_EQ(Text("gamepad_get_description", {4}), "8BitDo Adapter 2");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the row open.
    EXPECT_EQ(Text("gamepad_get_mapping", {4})
                  .rfind("03000000c82d00000531000000000000,8BitDo Adapter 2,platform:Windows,a:b0,", 0),
              0u);
    const CGamepad* pad = Gamepad_Slot(4);
    const int named = 15;  // b0..b4, b6..b11, b13, b14 and guide b2... counted below
    (void)named;
    int unnamedButtons = 0;
    const GamepadMapping* m = pad->mapping;
    std::vector<uint8_t> used(16);
    // The unnamed buttons are counted from the mapping itself, so the expected total follows the
    // row if its bindings change. The standard layout takes 28 places and the unnamed raw buttons
    // come after them in raw order.
    GamepadMapping_MarkUsedButtons(m, used.data(), 16);
    for (uint8_t u : used) unnamedButtons += u ? 0 : 1;
    EXPECT_EQ(pad->buttonCount, 28 + unnamedButtons);
    EXPECT_EQ(pad->axisCount, 4 + 2) << "axes 2 and 5 are unnamed";
    EXPECT_EQ(Real("gamepad_button_check", {4, 32769}), 1) << "a";
    EXPECT_EQ(Real("gamepad_button_check", {4, 32781}), 1) << "dpup from the hat";
    EXPECT_FLOAT_EQ(float(Real("gamepad_axis_value", {4, 32786})), -1.0f);
    // Indices 0 to 3 are the sticks, so raw axis 2, the lowest unnamed one, lands at 4 with 400 /
    // 1000.
    EXPECT_FLOAT_EQ(pad->axes[4], 0.4f) << "the first unnamed axis follows the four sticks";
    EXPECT_EQ(pad->buttons[28], 1.0f) << "the first unnamed button is raw 5";
    // A script's own mapping takes over at the next read; removing it goes back to raw.
    Call("gamepad_test_mapping", {RValue_MakeReal(4), String("x,Mine,a:b5")});
    Gamepad_ReadFrame();
    // The text is rebuilt from the parsed mapping and not echoed, which is why the platform field
    // and the closing comma appear. Raw button 5 is still down, so it now reads as a.
    EXPECT_EQ(Text("gamepad_get_mapping", {4}), "x,Mine,platform:Windows,a:b5,");
    EXPECT_EQ(Real("gamepad_button_check", {4, 32769}), 1);
    Call("gamepad_remove_mapping", {RValue_MakeReal(4)});
    Gamepad_ReadFrame();
    // Without a mapping the count drops from the standard layout to the 16 raw buttons.
    EXPECT_EQ(Real("gamepad_button_count", {4}), 16);
}

TEST_F(GamepadBackendTest, RescansKeepKnownDevicesAndReuseTheSlotFreedLast) {
    Sys().devices.push_back(Controller(1, 0x7777, 0x0101, 2, 2, 0));
    Sys().devices.push_back(Controller(2, 0x7777, 0x0101, 2, 2, 0));  // the same model twice
    Gamepad_InitBackends();
    Gamepad_ReadFrame();
    // The list runs in reverse enumeration order; binding follows the list.
    EXPECT_EQ(Text("gamepad_get_description", {4}), "Product 2");
    EXPECT_EQ(Text("gamepad_get_description", {5}), "Product 1");
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered 4", "discovered 5"}));
    // Marks the record in slot 5. If a rescan threw the record away and built a new one, the
    // threshold would be gone.
    Real("gamepad_set_button_threshold", {5, 0.75});

    // Index 1 is Product 2, which was bound first and so sits in slot 4.
    Sys().devices[1].attached = false;  // slot 4 unplugged
    DInput_Rescan();
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"lost 4"}));
    EXPECT_EQ(Text("gamepad_get_description", {4}), "");
    EXPECT_FLOAT_EQ(float(Real("gamepad_get_button_threshold", {5})), 0.75f) << "kept its record";

    // Adding a device may move the host's list in memory, so this test goes by index and keeps no
    // reference across the call.
    Sys().devices.push_back(Controller(3, 0x7777, 0x0101, 2, 2, 0));
    DInput_Rescan();
    Gamepad_ReadFrame();
    EXPECT_EQ(Text("gamepad_get_description", {4}), "Product 3");
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered 4"}));
    EXPECT_EQ(Sys().devices[1].live, 0);
    // A rescan meets the kept device again and opens it a second time to identify it. That extra
    // handle has to be released, leaving the one held by the record.
    EXPECT_EQ(Sys().devices[0].live, 1) << "the kept device's second handle was released";
}

TEST_F(GamepadBackendTest, ReadFailuresDisconnectAndBusyDevicesKeepTheirState) {
    HostDInputDevice d = Controller(1, 0x7777, 0x0101, 2, 2, 0);
    d.state[48] = 1;
    Sys().devices.push_back(d);
    Gamepad_InitBackends();
    Gamepad_ReadFrame();
    // Taken after the device was added, so it refers to the host's own copy; changing d would have
    // no effect by now.
    HostDInputDevice& dev = Sys().devices[0];
    EXPECT_EQ(Real("gamepad_button_check", {4, 0}), 1);
    // Drops the connect event, so the next comparison holds just the loss.
    TakePadEvents();

    // Held by another application: nothing changes.
    dev.pollResult = -1;
    dev.acquireResult = kDInputOtherApplicationHasPriority;
    Gamepad_ReadFrame();
    EXPECT_EQ(Real("gamepad_is_connected", {4}), 1);
    EXPECT_EQ(Real("gamepad_button_check", {4, 0}), 1);

    // Lost for good: a bounded number of Acquire calls per frame, the pad
    // disconnects once and the log line repeats each frame.
    dev.acquireResult = kDInputInputLost;
    // Both the counter and the log are cleared so that they cover exactly the two failing frames.
    dev.acquires = 0;
    log.clear();
    Gamepad_ReadFrame();
    Gamepad_ReadFrame();
    EXPECT_GT(dev.acquires, 2);
    // Allows up to 16 attempts in each of the two frames. A loop that retried until it succeeded
    // would hang here, since Acquire keeps failing.
    EXPECT_LE(dev.acquires, 2 * 16);
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"lost 4"}));
    EXPECT_EQ(Real("gamepad_button_check", {4, 0}), 0);
    const std::string line = "Lost device -> Instance 1 - 8007001e\n";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos);

    // The poll still fails, but Acquire now succeeds, and that is enough for the read to go
    // through and bring the pad back to slot 4 with its button down.
    dev.acquireResult = 0;
    Gamepad_ReadFrame();
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered 4"}));
    EXPECT_EQ(Real("gamepad_button_check", {4, 0}), 1);
}

// DirectInput that cannot start leaves the XInput slots working.
TEST_F(GamepadBackendTest, DirectInputFailuresStillLeaveTheXInputSlots) {
    // One way for DirectInput to fail, with the slot count expected after it. A missing library
    // leaves the count at 12, while the other three bring it down to the four XInput slots.
    struct Case {
        const char* what;
        bool noDirectInput, libraryMissing, createFails, enumFails;
        double count;
    } cases[] = {
        {"-nodirectinput", true, false, false, false, 4},
        {"dinput8.dll missing", false, true, false, false, 12},
        {"interface not created", false, false, true, false, 4},
        {"enumeration failed", false, false, false, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sys() = HostGamepadSystem{};
        Sys().xinput[0].present = true;
        Sys().devices.push_back(Controller(1, 0x7777, 0x0101, 2, 2, 0));
        Sys().dinputPresent = !c.libraryMissing;
        Sys().createFails = c.createFails;
        Sys().enumFails = c.enumFails;
        g_CommandLine.noDirectInput = c.noDirectInput;
        Gamepad_InitBackends();
        Gamepad_ReadFrame();
        // Rescanning after a failed start must neither crash nor bind the attached device, which
        // the check on slot 4 confirms.
        DInput_Rescan();
        EXPECT_EQ(Real("gamepad_get_device_count", {}), c.count);
        EXPECT_EQ(Real("gamepad_is_connected", {0}), 1);
        EXPECT_EQ(Real("gamepad_is_connected", {4}), 0);
        EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered 0"}));
        Gamepad_Shutdown();
        EXPECT_EQ(Sys().devices[0].live, 0);
    }
}

// ---- builtins on top ----

TEST_F(GamepadBackendTest, BuiltinsGiveDefaultsForBadPadsAndCheckTheirRanges) {
    Gamepad_InitBackends();
    // Just below the range, just above the last slot 11, and far outside it.
    for (double pad : {-1.0, 12.0, 1e9}) {
        SCOPED_TRACE(pad);
        EXPECT_EQ(Real("gamepad_is_connected", {pad}), 0);
        EXPECT_EQ(Real("gamepad_button_check", {pad, 32769}), 0);
        EXPECT_EQ(Real("gamepad_get_button_threshold", {pad}), 0);
        EXPECT_EQ(Text("gamepad_get_guid", {pad}), "device index out of range");
        EXPECT_EQ(Text("gamepad_get_mapping", {pad}), "device index out of range");
        EXPECT_EQ(Text("gamepad_get_description", {pad}), "<none>") << "a string without text";
    }
    // While suppressed, an error is noted in errorWhileSuppressed instead of being raised, so the
    // test can ask whether one occurred.
    g_ErrorState.suppressed = true;
    // No pad is connected in slot 0, yet the setting is stored, so thresholds do not depend on a
    // device being there.
    Real("gamepad_set_button_threshold", {0, 0.3});
    EXPECT_FALSE(g_ErrorState.errorWhileSuppressed);
    EXPECT_FLOAT_EQ(float(Real("gamepad_get_button_threshold", {0})), 0.3f);
    Real("gamepad_set_axis_deadzone", {0, 1.5});
    EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
    // The refused 1.5 is not clamped to 1; the old value stays.
    EXPECT_EQ(Real("gamepad_get_axis_deadzone", {0}), 0);
    Error_ResetState();
    // The reset also returns this flag to its default, so it is set again before the remaining
    // calls.
    g_ErrorState.headless = true;

    // Setting an option reports failure with a false bool, getting one with undefined, and both
    // write a log line that names the option and the pad.
    RValue set = Call("gamepad_set_option", {RValue_MakeReal(0), String("Rumble"), RValue_MakeReal(1)});
    EXPECT_EQ(RValue_GetKind(&set), VALUE_BOOL);
    EXPECT_EQ(set.real, 0.0);
    EXPECT_NE(log.find("Failed to set option 'Rumble' for gamepad 0.\n"), std::string::npos);
    RValue got = Call("gamepad_get_option", {RValue_MakeReal(0), String("Rumble")});
    EXPECT_EQ(RValue_GetKind(&got), VALUE_UNDEFINED);
    EXPECT_NE(log.find("Could not get option 'Rumble' for gamepad 0.\n"), std::string::npos);
}

TEST_F(GamepadBackendTest, MappingBuiltinsFeedTheDatabase) {
    Gamepad_InitBackends();
    // The fixture loaded the built-in rows, which would otherwise fill the listing checked below.
    GamepadMapping_ClearDatabase();
    EXPECT_EQ(Text("gamepad_get_hardware_mappings", {}), "");
    Call("gamepad_add_hardware_mapping_from_string", {String("g1,One,b:b1,a:b0")});
    Call("gamepad_add_hardware_mapping_from_string", {String("g2,Two,a:b3")});
    Call("gamepad_add_hardware_mapping_from_string", {String("nonsense")});
    EXPECT_NE(log.find("Unable to parse mapping string - nonsense\n"), std::string::npos);
    // Rows come out newest first, and their fields in a fixed order: g1 was given b before a and
    // is written with a first. The line that could not be parsed leaves no row.
    EXPECT_EQ(Text("gamepad_get_hardware_mappings", {}),
              "g2,Two,platform:Windows,a:b3,\ng1,One,platform:Windows,a:b0,b:b1,\n");
    RValue n = Call("gamepad_add_hardware_mapping_from_file", {String("no such file.txt")});
    EXPECT_EQ(n.real, 0);
}

TEST_F(GamepadBackendTest, TheEnvironmentsMappingComesBeforeTheBuiltInRows) {
    GamepadMapping_ClearDatabase();
    // Uses the GUID of a built-in row, so the name that is found shows which of the two wins. The
    // variable is removed right after loading, because it belongs to the whole process and would
    // reach later tests.
    setenv("SDL_GAMECONTROLLERCONFIG", "03000000c82d00000531000000000000,From the environment,a:b9", 1);
    GamepadMapping_LoadDatabase();
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    ASSERT_TRUE(GamepadMapping_Find("03000000c82d00000531000000000000"));
    EXPECT_EQ(GamepadMapping_Find("03000000c82d00000531000000000000")->name, "From the environment");
    EXPECT_EQ(GamepadMapping_DatabaseHead()->name, "From the environment");
    GamepadMapping_ClearDatabase();
    // Text that cannot be parsed adds no row and does not stop the built-in ones from loading, so
    // the same GUID now finds the built-in name.
    setenv("SDL_GAMECONTROLLERCONFIG", "no commas", 1);
    GamepadMapping_LoadDatabase();
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    EXPECT_EQ(GamepadMapping_Find("03000000c82d00000531000000000000")->name, "8BitDo Adapter 2");
}

}  // namespace
