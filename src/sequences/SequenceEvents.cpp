/*
 * Collects the keyframes that the head of a sequence or sprite has passed and later turns them
 * into script calls. The queue functions work out a signed speed in frames per step and pass the
 * head's window to ForEachInWindow, whose hits land in one of three file-level queues. The message
 * and moment queues keep their entries until Sequence_ClearEventQueues, so a frame has to clear,
 * queue, then broadcast and run; the sprite queue is emptied by its own broadcast. A message
 * reaches the event methods of the room's playing sequences first, then object instances, with its
 * data in the shared g_EventDataMap.
 */
#include "sequences/SequenceEvents.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/MethodCall.h"
#include "gamedata/EventKinds.h"
#include "gamedata/Objects.h"
#include "layers/Layers.h"
#include "library/ds/DsEventMaps.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceInstance.h"
#include "sequences/Sequences.h"

namespace {

// Other event 76: Broadcast Message.
constexpr int32_t OTHER_BROADCAST_MESSAGE = 76;

// Holds a bare keyframe pointer, so the keyframe must stay alive until the queue has been
// broadcast or cleared.
struct MessageEntry {
    SequenceKeyframe* keyframe;
    int32_t id;
};
struct MomentEntry {
    SequenceKeyframe* keyframe;
    SequenceInstance* instance;
};

// Capacity is kept between frames: no allocation once the queues have grown.
std::vector<MessageEntry> g_messages;
std::vector<MomentEntry> g_moments;
// Kept apart from g_messages so that clearing the sequence queues before an update does not drop
// sprite messages still waiting.
std::vector<MessageEntry> g_spriteMessages;

// The keyframes one head movement passed over, in the order of travel.
template <typename F>
void ForEachInWindow(SequenceKeyframeStore* store, int32_t loopMode, double v, float length, float from, float to,
                     float direction, bool wrapped, F&& f) {
    if (!store || store->GetCount() == 0) return;
    // A negative speed reverses the travel: v = -1 with direction 1 queries the window as
    // direction -1.
    const float d = v < 0 ? -direction : direction;
    // Steps needed per frame of the sequence: v = 0.5 gives 2. A stopped head gives 0 instead of
    // dividing by zero.
    const float stepInverse = v != 0 ? static_cast<float>(1.0 / std::fabs(v)) : 0.0f;
    // The query may answer with two separate runs of indices; a negative first index marks a run
    // that is not used.
    int32_t firsts[2], lasts[2];
    if (!store->QueryRange(loopMode, stepInverse, length, from, to, d, firsts, lasts, true, wrapped)) return;
    for (int run = 0; run < 2; ++run) {
        if (firsts[run] < 0) continue;
        // Runs are inclusive and may go downwards: first 5 and last 3 visits 5, 4, 3. The exit
        // test sits at the end of the loop body so that the last index is visited too.
        const int32_t step = lasts[run] >= firsts[run] ? 1 : -1;
        for (int32_t i = firsts[run];; i += step) {
            if (i >= 0 && i < store->GetCount()) f(store->keyframes[size_t(i)]);
            if (i == lasts[run]) break;
        }
    }
}

// Speed type 0 is divided by the game speed to get frames per step: 30 at a game speed of 60 gives
// 0.5. Other types are used as they stand, and a game speed of 0 gives 0.
double SequenceSpeed(const Sequence* s, double gameSpeed) {
    double v = s->playbackSpeed;
    if (s->playbackSpeedType == 0) v = gameSpeed != 0 ? v / gameSpeed : 0;
    return v;
}

// Checks the object kind before the downcast; a null keyframe, missing data or another kind of
// object gives null, which callers skip.
SequenceKeyframeData* FirstData(SequenceKeyframe* k) {
    CScriptObject* d = k ? k->FirstChannelData() : nullptr;
    return d && d->m_objectKind == OBJECT_KIND_KEYFRAME_DATA ? static_cast<SequenceKeyframeData*>(d) : nullptr;
}

// Calls a method member of a sequence with the instance as self and other.
void CallMember(Sequence* s, SequenceInstance* I, const char* name) {
    if (!s || !I) return;
    RValue* m = s->FindMember(name);
    if (!m || RValue_GetKind(m) != VALUE_OBJECT || !m->obj || m->obj->m_objectKind != OBJECT_KIND_METHOD) return;
    auto* method = static_cast<CScriptMethod*>(m->obj);
    // The binding is dropped for good, not restored after the call, so a method shared by several
    // instances does not stay tied to an earlier self.
    RValue_Free(&method->m_boundSelf);
    method->m_boundSelf = RValue_MakeUndefined();
    RValue result = RValue_MakeUndefined();
    RValue callable = *m;
    Method_InvokeValue(I, I, &result, &callable, 0, nullptr);
    RValue_Free(&result);
}

void Broadcast(std::vector<MessageEntry>& queue, const char* eventType) {
    // Goes by index and rereads the size because handlers run inside the loop: an entry appended
    // meanwhile is still reached, and the copy of the entry survives a reallocation of the vector.
    for (size_t q = 0; q < queue.size(); ++q) {
        const MessageEntry e = queue[q];
        SequenceKeyframeData* D = FirstData(e.keyframe);
        if (!D) continue;
        // The strings are copied: a handler may change the keyframe.
        const std::vector<std::string> messages = D->messages;
        for (const std::string& message : messages) {
            // One map is made per message and published through the global, where handlers read it
            // as event_data.
            g_EventDataMap = DsMap_CreateFromArgs(3, "event_type", 0.0, eventType, "element_id",
                                                  static_cast<double>(e.id), nullptr, "message", 0.0, message.c_str());
            Sequence_DispatchEventToInstances(EV_OTHER, OTHER_BROADCAST_MESSAGE);
            // Taken after the sequence methods have run. Instances newer than the stamp are
            // skipped below, so one created by a handler in this loop does not receive the
            // message.
            const int64_t stamp = EventPass_TakeStamp();
            for (int32_t i = 0; i < Object_EventObjectCount(EV_OTHER, OTHER_BROADCAST_MESSAGE); ++i) {
                CObject* object = Object_Find(Object_EventObjectAt(EV_OTHER, OTHER_BROADCAST_MESSAGE, i));
                if (!object) continue;
                for (InstanceListNode* node = object->ownInstances.first; node;) {
                    CInstance* inst = node->instance;
                    // Steps on before the event runs, since the handler may change the list around
                    // the current node.
                    node = node->next;
                    if (inst && !inst->IsDestroyed() && !inst->IsDeactivated() && !Instance_IsNewerThan(inst, stamp))
                        Instance_PerformEvent(inst, inst, EV_OTHER, OTHER_BROADCAST_MESSAGE);
                }
            }
            // The map lives for a single message; resetting the global keeps later reads of
            // event_data from returning a destroyed id.
            if (g_EventDataMap >= 0) DsMap_Destroy(g_EventDataMap);
            g_EventDataMap = -1;
        }
    }
}

}  // namespace

void Sequence_QueueMessageEvents(SequenceInstance* I, Sequence* S, int32_t elementId, double gameSpeed) {
    if (!I || !S) return;
    double v = SequenceSpeed(S, gameSpeed);
    // A scale of 0 leaves the sequence's own speed in place for the query; a negative scale flips
    // the direction of travel.
    if (I->speedScale != 0) v *= I->speedScale;
    ForEachInWindow(S->messageEvents, S->loopMode, v, S->length, I->previousHead, I->headPosition, I->headDirection,
                    I->wrapped, [&](SequenceKeyframe* k) {
                        g_messages.push_back({k, elementId});
                    });
}

void Sequence_QueueMoments(SequenceInstance* I, Sequence* S, double gameSpeed) {
    if (!I || !S) return;
    double v = SequenceSpeed(S, gameSpeed);
    if (I->speedScale != 0) v *= I->speedScale;
    // Same window as for messages, but the entry keeps the instance itself, which becomes self
    // when the moment runs.
    ForEachInWindow(S->moments, S->loopMode, v, S->length, I->previousHead, I->headPosition, I->headDirection,
                    I->wrapped, [&](SequenceKeyframe* k) {
                        g_moments.push_back({k, I});
                    });
}

void Sprite_QueueMessageEvents(Sequence* Q, int32_t id, double framesPerSecond, float scale, float direction,
                               float from, float to) {
    if (!Q) return;
    double v = SequenceSpeed(Q, framesPerSecond);
    if (scale != 0) v *= scale;
    // The caller supplies the window, and it is passed as not wrapped.
    ForEachInWindow(Q->messageEvents, Q->loopMode, v, Q->length, from, to, direction, false, [&](SequenceKeyframe* k) {
        g_spriteMessages.push_back({k, id});
    });
}

void Sequence_ClearEventQueues() {
    g_messages.clear();
    g_moments.clear();
}

// Leaves the queue filled; a second call without a clear in between would broadcast the same
// messages again.
void Sequence_BroadcastMessageEvents() { Broadcast(g_messages, "sequence event"); }

void Sprite_BroadcastMessageEvents() {
    Broadcast(g_spriteMessages, "sprite event");
    g_spriteMessages.clear();
}

void Sequence_RunMomentEvents() {
    for (size_t q = 0; q < g_moments.size(); ++q) {
        const MomentEntry e = g_moments[q];
        if (!e.keyframe || !e.instance) continue;
        SequenceKeyframeData* D = FirstData(e.keyframe);
        if (!D) continue;
        // The function to run is the "event" member of the keyframe's first channel data; anything
        // other than a method is skipped.
        RValue* m = D->FindMember("event");
        if (!m || RValue_GetKind(m) != VALUE_OBJECT || !m->obj || m->obj->m_objectKind != OBJECT_KIND_METHOD) continue;
        auto* method = static_cast<CScriptMethod*>(m->obj);
        RValue_Free(&method->m_boundSelf);
        method->m_boundSelf = RValue_MakeUndefined();
        RValue result = RValue_MakeUndefined();
        RValue callable = *m;
        Method_InvokeValue(e.instance, e.instance, &result, &callable, 0, nullptr);
        RValue_Free(&result);
    }
}

void Sequence_DispatchEventToInstances(int32_t t, int32_t s) {
    const char* name = nullptr;
    if (t == EV_STEP && s == 0) name = "event_step";
    else if (t == EV_STEP && s == 1) name = "event_step_begin";
    else if (t == EV_STEP && s == 2) name = "event_step_end";
    else if (t == EV_OTHER && s == 75) name = "event_async_system";
    else if (t == EV_OTHER && s == OTHER_BROADCAST_MESSAGE) name = "event_broadcast_message";
    CRoom* room = g_CurrentRoom;
    if (!name || !room) return;
    // Works on a copy of the ids because an event method may add or remove elements; each id is
    // then looked up afresh, so a removed element is skipped.
    const std::vector<int32_t> ids = room->sequenceElementIds;
    for (int32_t id : ids) {
        CLayerElement* e = Room_FindElement(room, id, nullptr);
        if (!e || e->Kind() != LAYER_ELEMENT_SEQUENCE) continue;
        SequenceInstance* I = g_SequenceInstances.At(e->sequence.instanceIndex);
        if (!I || I->paused || I->finished) continue;
        CallMember(I->GetSequence(), I, name);
    }
}

void SequenceInstance_CallEventMethod(SequenceInstance* I, int32_t t) {
    const char* name = nullptr;
    switch (t) {
    case 0: name = "event_create"; break;
    case 1: name = "event_destroy"; break;
    case 3: name = "event_step"; break;
    case 12: name = "event_clean_up"; break;
    default: return;
    }
    // Accepts a null instance, which SequenceElement_Stop relies on.
    if (I) CallMember(I->GetSequence(), I, name);
}

int32_t Sequence_QueuedMessageCount() { return static_cast<int32_t>(g_messages.size()); }
int32_t Sequence_QueuedMomentCount() { return static_cast<int32_t>(g_moments.size()); }
