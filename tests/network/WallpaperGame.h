// The game of the wallpaper link tests, in the builder's text form.
#pragma once

namespace nettest {

// Declares a section "look" {speed 2, glow true}, a setting "title", an
// element without a name, and the subscriptions "desktop_mouse" and
// "weather". Every configuration change prints "config <json>", every data
// update "data <json>"; data with a member "quit" ends the game. A press of
// the left button anywhere prints "click".
inline constexpr char kWallpaperGame[] = R"(
[code c_create]
push.s "[{\"type\":\"section\",\"name\":\"look\",\"label\":\"Look\",\"children\":[{\"name\":\"speed\",\"value\":2},{\"name\":\"glow\",\"value\":true}]},{\"name\":\"title\",\"value\":\"hi\"},{\"label\":\"no name\"}]"
conv.s.v
call.i json_parse(1)
call.i wallpaper_set_config(1)
popz.v
push.s "[\"desktop_mouse\",\"weather\"]"
conv.s.v
call.i json_parse(1)
call.i wallpaper_set_subscriptions(1)
popz.v

[code c_config]
push.v builtin.$wallpaper_config$
call.i json_stringify(1)
push.s "config {0}"
conv.s.v
call.i show_debug_message(2)
popz.v

[code c_data]
push.v builtin.$wallpaper_subscription_data$
call.i json_stringify(1)
push.s "data {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.s "quit"
conv.s.v
push.v builtin.$wallpaper_subscription_data$
call.i variable_struct_exists(2)
conv.v.b
bf done
call.i game_end(0)
popz.v
done:

[code c_click]
push.s "click"
conv.s.v
call.i show_debug_message(1)
popz.v

[object o]
event create = c_create
event other 79 = c_config
event other 81 = c_data
event mouse 53 = c_click

[room r0]
instance o 0 0
)";

}  // namespace nettest
