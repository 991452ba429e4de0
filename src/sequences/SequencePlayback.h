// Where sequence playback plugs into the frame, the layers and the
// renderer.
#pragma once

// Fills the hook places of sequence playback (every load).
void SequencePlayback_InstallHooks();
// Frees the instances and caches of the run (game end, a new load).
void SequencePlayback_FreeAll();
void SequencePlayback_ResetClasses();
// Marks what playback keeps for tracks (buses, effects): a root provider.
void SequencePlayback_MarkRoots();
// The sequence element builtins, at their place among the layer rows.
void LayerSequence_RegisterBuiltins();
