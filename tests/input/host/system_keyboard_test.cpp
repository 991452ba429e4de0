// The builtins that reach the system keyboard, against the test host's
// scripted keyboard.
#include <gtest/gtest.h>

#include <vector>

#include "input/InputBuiltins.h"
#include "input/InputSystem.h"
#include "vm/Function.h"

namespace {

// Calls the keyboard builtins by name, as a script would, and checks both their results and what
// reached the scripted system keyboard. Call turns plain numbers into script values, runs the
// registered function and hands back its result; Real takes just the number from that. The
// function registry outlives a test, so registration happens once, while the host keyboard is
// replaced before each test.
class SystemKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Function_IsRegistered("keyboard_key_press")) Input_RegisterBuiltins();
        InputSystem_HostKeyboard() = HostKeyboard();
    }
    static RValue Call(const char* name, std::vector<double> args) {
        int32_t index = -1;
        // An unknown name fails the test without stopping it; the result stays undefined when no
        // entry is found.
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        std::vector<RValue> values;
        for (double a : args) values.push_back(RValue_MakeReal(a));
        RValue result = RValue_MakeUndefined();
        if (BuiltinFunctionEntry* entry = Function_GetEntry(index))
            entry->function(result, nullptr, nullptr, int(values.size()), values.data());
        return result;
    }
    static double Real(const char* name, std::vector<double> args) { return Call(name, std::move(args)).real; }
};

TEST_F(SystemKeyboardTest, NumLockFollowsTheSystemAndIsToggledOnlyWhenItDiffers) {
    EXPECT_EQ(Real("keyboard_get_numlock", {}), 0);
    Call("keyboard_set_numlock", {0});
    EXPECT_EQ(InputSystem_HostKeyboard().sentCount, 0) << "already off";
    Call("keyboard_set_numlock", {1});
    // One toggle takes two sent key events, a press and a release.
    EXPECT_EQ(InputSystem_HostKeyboard().sentCount, 2);
    EXPECT_EQ(Real("keyboard_get_numlock", {}), 1);
    // Held while on: GetKeyState is negative, so it reads as off.
    InputSystem_HostKeyboard().keyState[0x90] = int16_t(0x8001);
    EXPECT_EQ(Real("keyboard_get_numlock", {}), 0);
}

TEST_F(SystemKeyboardTest, ScriptPressedKeysAreSentAndReleasedAtExit) {
    HostKeyboard& k = InputSystem_HostKeyboard();
    for (double code : {0.0, 255.0, -5.0}) Call("keyboard_key_press", {code});
    EXPECT_EQ(k.sentCount, 0) << "codes outside 1..254 do nothing";
    Call("keyboard_key_press", {65});
    Call("keyboard_key_press", {66});
    Call("keyboard_key_release", {66});
    EXPECT_EQ(Real("keyboard_check_direct", {65}), 1);
    EXPECT_EQ(Real("keyboard_check_direct", {66}), 0);
    Input_ReleaseScriptHeldKeys();
    Input_ReleaseScriptHeldKeys();  // a second pass sends nothing more
    // Positive entries are presses and negative ones releases. 66 was already released by the
    // script, so the exit pass adds only -65.
    EXPECT_EQ((std::vector<int32_t>(k.sent, k.sent + k.sentCount)), (std::vector<int32_t>{65, 66, -66, -65}));
    EXPECT_EQ(Real("keyboard_check_direct", {65}), 0);
}

TEST_F(SystemKeyboardTest, CheckDirectAnyKeyIgnoresTheMouseButtonCodes) {
    HostKeyboard& k = InputSystem_HostKeyboard();
    // Code 1 asks for any key. Codes 0 to 7 are all down here and still don't count, while 254
    // does.
    for (int32_t code = 0; code < 8; ++code) k.asyncDown[code] = true;
    EXPECT_EQ(Real("keyboard_check_direct", {1}), 0);
    k.asyncDown[254] = true;
    EXPECT_EQ(Real("keyboard_check_direct", {1}), 1);
    EXPECT_EQ(Real("keyboard_check_direct", {300}), 0);
}

TEST_F(SystemKeyboardTest, OnScreenKeyboardStatusFollowsShowAndHide) {
    RValue status = Call("keyboard_virtual_status", {});
    // The kind is checked apart from the number, since a plain real 1 would pass the next check
    // too.
    EXPECT_EQ(RValue_GetKind(&status), uint32_t(VALUE_BOOL));
    EXPECT_EQ(status.real, 1.0);
    Call("keyboard_virtual_hide", {});
    EXPECT_EQ(Call("keyboard_virtual_status", {}).real, 0.0);
    Call("keyboard_virtual_show", {0, 0, 0, 0});
    EXPECT_EQ(Call("keyboard_virtual_status", {}).real, 1.0);
    // Each counter is 1 because hiding detaches the input method once and showing attaches it
    // once; the status queries between them add nothing.
    EXPECT_EQ(InputSystem_HostKeyboard().imeDetached, 1);
    EXPECT_EQ(InputSystem_HostKeyboard().imeAttached, 1);
    EXPECT_EQ(Real("keyboard_virtual_height", {}), 0);
}

TEST_F(SystemKeyboardTest, OnScreenKeyboardPositionGoesToTheSystem) {
    Call("keyboard_virtual_set_position", {5, 6});
    EXPECT_EQ(InputSystem_HostKeyboard().imeMoved, 1);
}

}  // namespace
