/*
 * Connects sequence playback to the rest of the runtime by filling tables of function pointers
 * that other code calls through. Step events, frame updates, sprite sequences, size queries and
 * object overrides go through the hooks set here, and drawing installs its own hooks in the same
 * call. The remaining functions hand freeing, root marking and class resets on to the instance,
 * audio and evaluation modules.
 */
#include "sequences/SequencePlayback.h"

#include <cstring>

#include "gamedata/EventKinds.h"
#include "runtime/Async.h"
#include "runtime/SequenceHooks.h"
#include "runtime/SpriteHooks.h"
#include "sequences/SequenceAudio.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequenceDraw.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceEvents.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequenceSprites.h"
#include "sequences/Sequences.h"

namespace {

// The kind is checked before the cast, so null or an object of another kind gives null.
SequenceInstance* AsInstance(CScriptObject* o) {
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE_INSTANCE ? static_cast<SequenceInstance*>(o) : nullptr;
}

}  // namespace

void SequencePlayback_InstallHooks() {
    g_SequenceHooks.instancesStep = [](int32_t subtype) { Sequence_DispatchEventToInstances(EV_STEP, subtype); };
    g_SequenceHooks.update = Sequences_FrameUpdate;
    g_SequenceHooks.advanceSprite = Sequence_AdvanceSprite;
    g_SequenceHooks.elementStart = SequenceElement_Start;
    g_SequenceHooks.elementStop = SequenceElement_Stop;
    g_SequenceHooks.describeSpriteSequence = Sequence_DescribeSpriteSequence;
    g_SequenceHooks.makeSpriteSequence = Sequence_MakeSpriteSequence;
    g_SequenceHooks.count = [] { return g_SequenceTable.Capacity(); };
    // Returns false and leaves w and h unwritten when the table has no sequence at the index.
    g_SequenceHooks.size = [](int32_t index, float* w, float* h) {
        const Sequence* q = g_SequenceTable.At(index);
        if (!q) return false;
        // The two words after the volume hold the size as floats.
        std::memcpy(w, &q->reserved[0], sizeof(float));
        std::memcpy(h, &q->reserved[1], sizeof(float));
        return true;
    };
    g_SpriteHooks.messageEvents = Sprite_BroadcastMessageEvents;
    g_AsyncServiceHooks.sequenceEvent = Sequence_DispatchEventToInstances;
    // An object that is not a sequence instance gives -1.
    g_SequenceInstanceOverrideHooks.sequenceIndexOf = [](CScriptObject* o) {
        SequenceInstance* si = AsInstance(o);
        return si ? si->sequence : -1;
    };
    // The sequence argument is not used, and an object of another kind is skipped without an
    // error.
    g_SequenceInstanceOverrideHooks.overrideObject = [](CScriptObject* o, Sequence*, int32_t object, int32_t id) {
        if (SequenceInstance* si = AsInstance(o)) si->OverrideObject(nullptr, object, id, -1);
    };
    SequenceDraw_InstallHooks();
}

void SequencePlayback_FreeAll() { SequenceInstance_FreeAll(); }

void SequencePlayback_MarkRoots() { SequenceAudio_MarkRoots(); }

void SequencePlayback_ResetClasses() {
    SequenceInstance_ResetClasses();
    SequenceEvalNode_ResetClasses();
}
