/*
 * Builds the text of small games that call functions in the test DLLs, together with the lines
 * those calls should print. ShowCall writes the code of one call, ExtensionGame places such code
 * in the Create event of a complete game, and CallKindCases pairs call code with its output. The
 * pieces are joined as plain strings, so code passed from one to the next has to end with a line
 * break and leave nothing on the stack.
 */
#include "ExtensionGames.h"

#include "TestGames.h"

namespace exttest {

// Label, function name and values go into the code as they are, without escaping, so a text
// holding a quote would end its literal early. A real is given as the digits to write after
// push.d.
std::string ShowCall(const std::string& label, const std::string& function, const std::vector<Arg>& args) {
    std::string code;
    // Arguments are pushed last to first, so the first one ends up on top of the stack. For
    // add_numbers with 2 and 3.5 this gives push.d 3.5, push.d 2 and then add_numbers(2).
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        code += it->text ? "push.s \"" + it->value + "\"\nconv.s.v\n" : "push.d " + it->value + "\nconv.d.v\n";
    code += "call.i " + function + "(" + std::to_string(args.size()) + ")\n";
    // The call's result is still on the stack and becomes the second argument of
    // show_debug_message, the one {0} stands for; the format, pushed last, is the first. The final
    // popz.v drops what show_debug_message returns, which keeps the stack level for the next call.
    code += "push.s \"" + label + ": {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n";
    return code;
}

// The frame and image counters are set to 0 before the given code runs. The Step event counts
// first and then tests for greater than, so with 20 frames the game ends in the 21st step; the
// Image Loaded event tests for less than, so it ends the game at exactly the given number of
// images.
std::string ExtensionGame(const std::string& create, bool endInCreate, const std::string& extraSections, int frames,
                          int images) {
    // In a function line the result type comes first and the argument types follow: text_length
    // takes a string and returns a real. Functions with the builtin signature, such as builtin_sum
    // and make_point, list no arguments because they get a count and an array. extraSections
    // follows the room's instance line directly, so it should open with its own section header.
    return R"([game]
name = ext_game
format_version = 17
game_speed = 60

[extension calls]
version = 2.5.1
file = ext_calls.dll
function = add_numbers real real real
function = join_strings string string string
function = no_arguments real
function = text_length real string
function = describe4 string real string real string
function = null_text string
function = weighted16 real real real real real real real real real real real real real real real real real
function = reals_text6 string real real real real real real
function = multiply real real real call=stdcall
function = greet string string real call=stdcall
function = builtin_sum real
function = calls_RegisterCallbacks real real real real real
function = callback_registrations real
function = missing_export real string real
option = speed real 0.1
option = flag bool True
option = lower bool true
option = title string "Hello there"

[extension callback]
version = 0.9
file = ext_callback.dll init=callback_init final=callback_final
function = callback_init real
function = callback_final real
function = post_event real real string
function = make_point real
function = make_reals real
function = struct_keys string
function = length_of real
function = option_real real string string
function = version_of string string
function = encode string string real
function = download_sprite real

[code obj_Create]
push.i 0
conv.i.v
pop.v.v global.$frames$
push.i 0
conv.i.v
pop.v.v global.$images$
)" + create +
           (endInCreate ? "call.i game_end(0)\npopz.v\n" : "") +
           R"(
[code obj_Async]
push.s "value"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "text"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "async: {0} {1}"
conv.s.v
call.i show_debug_message(3)
popz.v

[code obj_Image]
; an Image Loaded event: its map and the sprite's frames, width and x origin
push.s "id"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
call.i sprite_get_xoffset(1)
push.s "id"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
call.i sprite_get_width(1)
push.s "id"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
call.i sprite_get_number(1)
push.s "status"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "http_status"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "filename"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "image: {0} {1} {2} frames {3} width {4} xorigin {5}"
conv.s.v
call.i show_debug_message(7)
popz.v
push.v global.$images$
push.i 1
add.i.v
pop.v.v global.$images$
push.v global.$images$
push.i )" + std::to_string(images) +
           R"(
set.i.v lt
bt images_owed
call.i game_end(0)
popz.v
images_owed:

[code obj_Step]
; the game ends itself after the given number of frames
push.v global.$frames$
push.i 1
add.i.v
pop.v.v global.$frames$
push.v global.$frames$
push.i )" + std::to_string(frames) +
           R"(
set.i.v gt
bf go_on
call.i game_end(0)
popz.v
go_on:

[object obj]
event create = obj_Create
event step = obj_Step
event other 75 = obj_Async
event other 60 = obj_Image

[room rm]
instance obj 0 0
)" + extraSections;
}

// The parameters are pushed first and so arrive as the second argument of game_change. They are
// escaped, unlike the texts in ShowCall, because launch parameters may themselves contain quotes.
std::string GameChangeCode(const std::string& parameters) {
    return "push.s \"" + vtest::AsmEscaped(parameters) +
           "\"\nconv.s.v\npush.s \"\"\nconv.s.v\ncall.i game_change(2)\npopz.v\n";
}

// The call goes through ext_calls.dll, so the printed line also shows that the DLL works in the
// game changed to.
std::string NextGame() { return ExtensionGame(ShowCall("next game", "add_numbers", {R("1"), R("2")}), true); }

// Some results follow from the conversions: a text given for a real arrives as 0, a number given
// for a text as null, and a wrong argument count skips the call and gives 0. In weighted16 fifteen
// ones and a final 2 make 120 + 32 = 152, so a misplaced last argument changes the sum. Of the two
// bool options only the one spelled True reads as 1. The post case has no line of its own, as
// post_event returns the index of a map it has just created.
std::vector<ExpectedCall> CallKindCases() {
    return {
        {ShowCall("add", "add_numbers", {R("2"), R("3.5")}), "add: 5.50"},
        {ShowCall("join", "join_strings", {S("ab"), S("cd")}), "join: abcd"},
        {ShowCall("none", "no_arguments", {}), "none: 42"},
        {ShowCall("length", "text_length", {S("hello")}), "length: 5"},
        {ShowCall("length of a number", "text_length", {R("7")}), "length of a number: -1"},
        {ShowCall("add a text", "add_numbers", {S("x"), R("2")}), "add a text: 2"},
        {ShowCall("too few", "add_numbers", {R("1")}), "too few: 0"},
        {ShowCall("mixed", "describe4", {R("1"), S("b"), R("3"), S("d")}), "mixed: 1|b|3|d"},
        {ShowCall("null", "null_text", {}), "null: "},
        {ShowCall("sixteen", "weighted16",
                  {R("1"), R("1"), R("1"), R("1"), R("1"), R("1"), R("1"), R("1"), R("1"), R("1"), R("1"), R("1"),
                   R("1"), R("1"), R("1"), R("2")}),
         "sixteen: 152"},
        {ShowCall("six", "reals_text6", {R("1"), R("2"), R("3"), R("4"), R("5"), R("6")}), "six: 1 2 3 4 5 6"},
        {ShowCall("stdcall", "multiply", {R("3"), R("4")}), "stdcall: 12"},
        {ShowCall("stdcall text", "greet", {S("bob"), R("2")}), "stdcall text: hello bob x2"},
        {ShowCall("builtin", "builtin_sum", {R("1"), R("2"), S("x")}), "builtin: 1003"},
        {ShowCall("registrations", "callback_registrations", {}), "registrations: 1"},
        {ShowCall("missing", "missing_export", {S("a"), R("1")}), "missing: 0"},
        {ShowCall("point", "make_point", {R("3"), S("pt")}), "point: { x : 3, name : \"pt\" }",
         "point: { name : \"pt\", x : 3 }"},
        {ShowCall("reals", "make_reals", {R("3")}), "reals: [ 1,2,3 ]"},
        // struct_keys(make_point(1, "p"), 1): one name stored of the two members
        {"push.d 1\nconv.d.v\npush.s \"p\"\nconv.s.v\npush.d 1\nconv.d.v\ncall.i make_point(2)\n"
         "call.i struct_keys(2)\npush.s \"keys: {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n",
         "keys: 1 of 2"},
        {ShowCall("length of a real", "length_of", {R("3")}), "length of a real: -1"},
        {ShowCall("option", "option_real", {S("calls"), S("speed")}), "option: 0.10"},
        {ShowCall("version", "version_of", {S("calls")}), "version: 2.5.1"},
        {ShowCall("encode refused", "encode", {S("abc"), R("4")}), "encode refused: (refused)"},
        {ShowCall("encode", "encode", {S("abc"), R("8")}), "encode: YWJj"},
        {ShowCall("exists", "extension_exists", {S("calls")}), "exists: 1"},
        {ShowCall("exists not", "extension_exists", {S("nope")}), "exists not: 0"},
        {ShowCall("package version", "extension_get_version", {S("callback")}), "package version: 0.9"},
        {ShowCall("option count", "extension_get_option_count", {S("calls")}), "option count: 4"},
        {ShowCall("flag", "extension_get_option_value", {S("calls"), S("flag")}), "flag: 1"},
        {ShowCall("lower", "extension_get_option_value", {S("calls"), S("lower")}), "lower: 0"},
        {ShowCall("title", "extension_get_option_value", {S("calls"), S("title")}), "title: Hello there"},
        {ShowCall("names", "extension_get_option_names", {S("calls")}),
         "names: [ \"speed\",\"flag\",\"lower\",\"title\" ]"},
        {ShowCall("post", "post_event", {R("5"), S("hi")}), ""},
    };
}

}  // namespace exttest
