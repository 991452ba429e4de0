// Sequence events: moments (a function run when the head passes a keyframe),
// message events (strings broadcast as Broadcast Message events with an
// event_data map, also raised by sprites whose frames are a sequence) and
// the event methods a sequence may define (event_step, ...). Main thread only.
#pragma once

#include <cstdint>

class Sequence;
class SequenceInstance;

void Sequence_QueueMessageEvents(SequenceInstance* instance, Sequence* sequence, int32_t elementId, double gameSpeed);
void Sequence_QueueMoments(SequenceInstance* instance, Sequence* sequence, double gameSpeed);
void Sprite_QueueMessageEvents(Sequence* spriteSequence, int32_t id, double framesPerSecond, float scale,
                               float direction, float from, float to);
// Empties the message and moment queues (before the sequence update).
void Sequence_ClearEventQueues();
void Sequence_BroadcastMessageEvents();
void Sequence_RunMomentEvents();
// Broadcasts the sprite queue, then empties it.
void Sprite_BroadcastMessageEvents();
// Runs the matching event method of every active sequence instance of the
// current room: (3, 0) step, (3, 1) step_begin, (3, 2) step_end, (7, 75)
// async_system, (7, 76) broadcast_message.
void Sequence_DispatchEventToInstances(int32_t eventType, int32_t subtype);
// 0 event_create, 1 event_destroy, 3 event_step, 12 event_clean_up; paused
// and finished instances included.
void SequenceInstance_CallEventMethod(SequenceInstance* instance, int32_t eventType);
// Queue sizes (tests).
int32_t Sequence_QueuedMessageCount();
int32_t Sequence_QueuedMomentCount();
