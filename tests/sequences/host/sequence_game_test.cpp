// A game with sequences run by the test host's program: the loader reads its
// sequence chunk and the sprite's embedded sequence, binds the sequence's
// event function, and the room's creation code reads them back with the
// room's sequence element.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

#if defined(VORREL_APP)

namespace {

// A text description of a game is built into a data file, run by the host program in a child
// process, and judged only by its exit status and printed output. Room r0's creation code prints a
// label and then a value on the next line, and the test looks each value up by its label, so the
// label texts here and in the test must match. The sequence sq_main mixes many track types, nested
// parents and embedded curves, so that loading it exercises many keyframe layouts. One of its
// events names none_at_all, which no script here defines, and the run must still succeed.
constexpr const char* kGame = R"([game]
name = sequences

[sprite spr_a]
size = 8 8
record = 3
sequence = sq_sprite

[object obj_a]

[animcurve ac_path]
channel x type=linear
point 0 0
point 1 10

[sequence sq_main]
length = 60
loop = 2
origin = 4 -6
event step = scr_step
event 4294967295 = none_at_all
message 59.9999 hello world
moment 30 scr_step
track graphic g1
key 0 10 sprite=spr_a
key 10 5 stretch=1 sprite=0
track group grp hidden=1
track real position parent=grp subtype=14 curve=ac_path
key 0 30 channel=0 value=1.5
key 0 30 channel=1 value=2 embed=ac_path
track real follower link=0
key 5 1 value=3
track colour tint parent=grp
key 0 60 colour=0x80FF0000 curve=ac_path
track instance inst
key 0 60 object=obj_a
track bool flag
key 0 1 value=1
track string label
key 0 1 value=hi
track audio sfx
key 5 20 sound=0 emitter=-1 mode=1
track text caption
key 0 60 text=Hello wrap=1 align=0x0102 wrap_mode=2 origin=4
track particle fx
key 0 60 system=0
track sequence nested
key 0 60 sequence=sq_sprite
track sprite_frames frames
key 0 60 image=3
track audio_effect bus oneshot=1
key 0 60 value=0.25
track clipmask clip
track clipmask_mask m parent=clip
track clipmask_subject s parent=clip
track graphic inmask parent=m
key 0 1 sprite=spr_a

[sequence sq_sprite]
asset = false
length = 10
origin = 3 5
track graphic frames
key 0 1 sprite=spr_a

[code scr_step_body]
push.i.e 1
ret.i

[script scr_step]
code = scr_step_body

[code show]
push.s "sq_main"
conv.s.v
call.i sequence_get(1)
pop.v.v global.$s$
push.s "seq: name"
conv.s.v
call.i show_debug_message(1)
popz.v
push.v global.$s$
push.v value.$name$
call.i show_debug_message(1)
popz.v
push.s "seq: tracks"
conv.s.v
call.i show_debug_message(1)
popz.v
push.v global.$s$
push.v value.$tracks$
call.i array_length(1)
call.i show_debug_message(1)
popz.v
push.s "seq: event_step"
conv.s.v
call.i show_debug_message(1)
popz.v
push.v global.$s$
push.v value.$event_step$
call.i typeof(1)
call.i show_debug_message(1)
popz.v
push.s "seq: sprite origin"
conv.s.v
call.i show_debug_message(1)
popz.v
push.s "spr_a"
conv.s.v
call.i asset_get_index(1)
call.i sprite_get_xoffset(1)
call.i show_debug_message(1)
popz.v
push.s "seq: objects"
conv.s.v
call.i show_debug_message(1)
popz.v
push.v global.$s$
call.i sequence_get_objects(1)
call.i array_length(1)
call.i show_debug_message(1)
popz.v
push.i.e 3
conv.i.v
call.i sequence_track_new(1)
pop.v.v global.$t$
push.s "Position"
conv.s.v
push.v global.$t$
pop.v.v value.$name$
push.s "seq: kind"
conv.s.v
call.i show_debug_message(1)
popz.v
push.v global.$t$
push.v value.$subType$
call.i show_debug_message(1)
popz.v

push.s "seq: element type"
conv.s.v
call.i show_debug_message(1)
popz.v
push.i.e 0
conv.i.v
push.s "Decor"
conv.s.v
call.i layer_get_id(1)
call.i layer_get_all_elements(1)
call.i array_get(2)
call.i layer_get_element_type(1)
call.i show_debug_message(1)
popz.v

[room r0]
creation_code = show
layer Decor type=assets depth=10
sequence sq_main 32 48 name=el scale_x=2 rotation=45 head=3
)";

TEST(SequenceGame, LoadsBindsAndReadsBackItsSequences) {
    const std::string dir = ::testing::TempDir() + "seqload_game";
    // With -p an existing directory from an earlier run is no error, and the quotes keep a
    // temporary path with spaces in one piece.
    vtest::RunCommand("mkdir -p '" + dir + "'");
    const std::string file = dir + "/data.win";
    ASSERT_TRUE(vtest::WriteFile(file, vtest::BuildGame(kGame).bytes));
    int status = -1;
    // Standard error is folded into the captured text, since sanitizer reports go there and the
    // loop at the end searches for them. Five frames are enough because the values are printed by
    // the room's creation code.
    const std::string out =
        vtest::RunCommand(std::string(VORREL_APP) + " -windowless -frames 5 -game '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(vtest::LineAfter(out, "seq: name"), "sq_main") << out;
    // Only top-level tracks count: position, tint, m, s and inmask have a parent and are left out,
    // so adding a track without a parent to sq_main changes this number.
    EXPECT_EQ(vtest::LineAfter(out, "seq: tracks"), "13") << out;
    EXPECT_EQ(vtest::LineAfter(out, "seq: event_step"), "method") << out;
    // The x origin of sq_sprite, declared as 3 5, read through sprite_get_xoffset.
    EXPECT_EQ(vtest::LineAfter(out, "seq: sprite origin"), "3") << "the sprite takes its sequence's origin\n" << out;
    // Only the instance track names an object, obj_a.
    EXPECT_EQ(vtest::LineAfter(out, "seq: objects"), "1") << out;
    // The script creates a track of type 3 and only sets its name to "Position"; the subType
    // follows from that name and equals the subtype=14 given to the position track above.
    EXPECT_EQ(vtest::LineAfter(out, "seq: kind"), "14") << out;
    // The type of element 0 on layer Decor, whose only element is the placed sequence.
    EXPECT_EQ(vtest::LineAfter(out, "seq: element type"), "8") << "the room's sequence element\n" << out;
    // These texts are searched for as well as checking the status, so a problem that is merely
    // printed also fails the test.
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error", "Malformed", "ERROR"})
        EXPECT_EQ(out.find(report), std::string::npos) << report << "\n" << out;
}

}  // namespace

#endif
