// The deferred instance changes (activation, object and depth changes) that
// events record while instance lists are being walked, and the sub-tick that
// applies them between event phases.
#pragma once

class CInstance;

// Applies the deferred changes: activation changes, object changes, depth
// changes (then the neighbours' own deferred lists through hooks).
void Frame_SubTick();

// Takes an instance out of the deferred collections (it leaves the room);
// with `free` the instance is also unrooted.
void Deferred_RemoveInstance(CInstance* instance, bool free);
