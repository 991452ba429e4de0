// Game descriptions shared by the builder's and the loader's tests.
#pragma once

namespace vtest {

// One object type with Create and Step events, one instance in one room.
inline constexpr const char* kMinimalGame = R"(# the smallest useful game
[game]
name = minimal
display_name = Minimal Game
id = 4242
window_width = 320
window_height = 240
game_speed = 60
version = 1.2.3.4

[code obj_player_Create]
push.i.e 5
pop.v.i self.$hp$

[code obj_player_Step]
push.s "tick"
conv.s.v
call.i show_debug_message(1)
popz.v

[object obj_player]
depth = -10
event create = obj_player_Create
event step = obj_player_Step

[room rm_start]
caption = Start
width = 320
height = 240
instance obj_player 16 32
)";


// A game that uses most of what the description can say.
inline constexpr const char* kFullerGame = R"([game]
name = fuller
id = 7
room_order = rm_second rm_first
flags = 0x1002

[options]
include = false

[code scr_hello_body]
push.i.e 1
ret.i

[code init_globals]
push.i.e 3
pop.v.i global.$lives$

[code wall_hit]
push.i.e 0
pop.v.i self.$speed$

[code rm_first_create]
push.i.e 2
pop.v.i global.$level$

[code inst_create]
push.i.e 9
pop.v.i self.$hp$

[script scr_hello]
code = scr_hello_body

[global_init]
code = init_globals

[object obj_base]
solid = true
persistent = yes
sprite = 3
mask = 4
event alarm 2 = none
event collision obj_wall = wall_hit

[object obj_wall]
visible = false
physics = true
physics_shape = 0
physics_density = 2.5
point = 1 2
point = 3.5 -4

[object obj_child]
parent = obj_base
event keyboard 200 = wall_hit

[room rm_first]
creation_code = rm_first_create
views_enabled = true
physics_world = true
gravity = 0 9.8
view x=10 y=20 w=300 h=200 follow=obj_child
layer Back type=background depth=100 sprite=5 colour=0x80FF0000 htiled=1
layer Floor type=tilemap depth=50 tileset=1 width=3 height=2
tiles 1 1 1 2 3 3
layer Things type=assets depth=10
layer Glow type=effect depth=5
layer Upper type=instances depth=-10 id=40
layer Lower type=instances depth=0
instance obj_child 1 2 code=inst_create
instance obj_wall 3 4 id=100000 layer=Upper
instance obj_base 5 6

[room rm_second]
caption = "Second room"
format_version = 2
)";

}  // namespace vtest
