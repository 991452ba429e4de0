// Events of object types and their dispatch to instances: the event globals
// (the vm's current-event record), the dispatch depth limit, the instance
// rules, the exception guard and the whole-room pass.
#pragma once

#include <cstdint>
#include <memory>

#include "gamedata/EventKinds.h"

class CInstance;
class CCodeBlock;

constexpr int32_t EVENT_MAX_DEPTH = 32;

// Runs event (type, subtype) of object type objectIndex on self.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);
// Exception-safe dispatch with the instance's own object index; false for a
// null instance or a refused event.
bool Instance_PerformEvent(CInstance* instance, CInstance* other, int32_t type, int32_t subtype);
// A script exception escaped an event dispatched by Instance_PerformEvent,
// an object pass or a step of the main loop: logs the fatal line and ends
// the game (PENDING_ROOM_ABORT).
void Event_UnhandledException();
// The event on every active instance of the room (nothing while a room
// change is pending).
void Instance_PerformEventAll(int32_t type, int32_t subtype);
// One dispatch pass of event (type, subtype) in per-event list order: takes
// a dispatch stamp, then for every object type that has the event, every
// instance of exactly that type that is neither destroyed nor deactivated
// and not newer than the stamp gets the event through Instance_PerformEvent.
// (The Step phases of the frame are such passes.)
void Event_PerformObjectPass(int32_t type, int32_t subtype);
// Dispatches made one after another by a pass of the frame over other
// instances than one type's (the collision pass): each Perform does what
// Instance_PerformEvent(self, other, type, subtype) does, with the runs of
// one event code going through one series of runs as an object pass runs a
// type's share, and the pass's event scope held from one dispatch to the
// next. Between two Performs nothing may run code, dispatch an event or read
// the event globals but the next Perform: the owner calls Leave before
// anything else (the destructor leaves at the end).
class EventDispatchSeries {
public:
    EventDispatchSeries();
    ~EventDispatchSeries();
    EventDispatchSeries(const EventDispatchSeries&) = delete;
    EventDispatchSeries& operator=(const EventDispatchSeries&) = delete;

    bool Perform(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
    // Gives back the event globals, the depth and the running context that
    // the dispatches hold (nothing when none is held).
    void Leave();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
// True when object type `objectIndex` has event (type, subtype) in its event
// map (own or inherited): without it a dispatch does nothing at all.
bool Event_TypeHas(int32_t objectIndex, int32_t type, int32_t subtype);
// Builtin variable argument_relative: whether the running action's
// arguments are relative. Every event run starts with it false and gives
// the caller's value back when it ends.
extern bool g_ArgumentRelative;

// Runs an event's code block with the event-call flag; a failed run raises
// the interpreter's error text.
void CEvent_Execute(CCodeBlock* code, CInstance* self, CInstance* other);
// Runs a code block that is not an event (room creation code, end scripts).
void Runtime_RunCode(CCodeBlock* code, CInstance* self, CInstance* other);

// True when the object of `self` counts as an instance (object kind 1).
// Builtins receive any script object as self: check with this before
// calling a member of CInstance on it.
bool Event_IsInstanceObject(const CInstance* self);

// Current dispatch depth (tests).
int32_t Event_Depth();

// Display names.
const char* Event_CurrentName();
const char* Event_KeyName(int32_t key);

// Saves the event globals and restores them at the end of the scope.
class EventGlobalsScope {
public:
    EventGlobalsScope(int32_t type, int32_t number, int32_t objectIndex);
    ~EventGlobalsScope();
    EventGlobalsScope(const EventGlobalsScope&) = delete;
    EventGlobalsScope& operator=(const EventGlobalsScope&) = delete;

private:
    int32_t m_type, m_number, m_object;
};
