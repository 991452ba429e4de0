// Time sources: timers that call a script function or method after a
// period, once, a number of times or for ever. Sources form trees under
// three built-in roots: 0 (real time), 1 (game time, stateful) and 2 (real
// time, holding the call_later sources). The main loop feeds real time, the
// frame update propagates it and fires the sources that are due.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RValue.h"

enum TimeSourceKind : int32_t {
    TIMESOURCE_STATELESS = 0,
    TIMESOURCE_STATEFUL = 1,
    TIMESOURCE_USER = 2,
    TIMESOURCE_CALL_LATER = 3,
};

enum TimeSourceState : int32_t {
    TIMESOURCE_INITIAL = 0,
    TIMESOURCE_ACTIVE = 1,
    TIMESOURCE_PAUSED = 2,
    TIMESOURCE_STOPPED = 3,
};

enum TimeSourceUnits : int32_t {
    TIMESOURCE_SECONDS = 0,
    TIMESOURCE_FRAMES = 1,
};

constexpr int32_t TIMESOURCE_GLOBAL = 0;
constexpr int32_t TIMESOURCE_GAME = 1;
constexpr int32_t TIMESOURCE_CALL_LATER_ROOT = 2;

// Largest stored period.
constexpr int64_t TIMESOURCE_MAX_PERIOD = 0x7FFFFFFFFFFFFC00LL;

// The settings of a configuration.
struct TimeSourceSettings {
    double period = 1;
    int32_t units = TIMESOURCE_SECONDS;
    const RValue* callback = nullptr;
    const RValue* arguments = nullptr;  // an array value, or null
    int64_t repetitions = 1;
    int32_t expiryType = 1;
};

class CTimeSource {
public:
    CTimeSource(int32_t kind, int32_t id) : kind(kind), id(id) {}
    virtual ~CTimeSource();
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    // The source itself: deletes every child; else deletes that child.
    virtual void RemoveChild(CTimeSource* source);
    virtual CTimeSource* GetParent() { return this; }
    virtual void AddTime(int64_t t) { delta += t; }
    // The source of the subtree whose callback is running, or null.
    virtual CTimeSource* FindRunningCallback();
    virtual void MarkDestroyed(bool recursive);
    virtual void Start() {}
    virtual void Fire() {}
    virtual bool HasState() const { return false; }

    void PropagateTime();
    void Process();
    void DeleteChild(CTimeSource* source);
    CTimeSource* FindById(int32_t id);
    void SetStateRecursive(int32_t state);
    void Pause();
    void Resume();
    void Stop();
    void Reset();

    int64_t delta = 0;
    std::vector<CTimeSource*> children;
    int32_t kind;
    int32_t id;
};

class CStatefulTimeSource : public CTimeSource {
public:
    CStatefulTimeSource(int32_t kind, int32_t id) : CTimeSource(kind, id) {}
    void Start() override;
    bool HasState() const override { return true; }
    int32_t state = TIMESOURCE_INITIAL;
};

class CUserTimeSource : public CStatefulTimeSource {
public:
    CUserTimeSource(int32_t id, CTimeSource* parent) : CStatefulTimeSource(TIMESOURCE_USER, id), parent(parent) {}
    ~CUserTimeSource() override;
    void RemoveChild(CTimeSource* source) override { DeleteChild(source); }
    CTimeSource* GetParent() override { return parent; }
    void AddTime(int64_t t) override;
    CTimeSource* FindRunningCallback() override;
    void MarkDestroyed(bool recursive) override;
    void Start() override;
    void Fire() override;

    // Checks and stores the settings (script errors for bad ones; when the
    // reporter returns, the given settings are stored as far as they can be).
    void Configure(const TimeSourceSettings& settings);
    void SetCallback(const RValue* callback);
    void DropArguments();

    int64_t elapsed = 0;
    int64_t period = 1;
    bool destroyed = false;
    CTimeSource* parent;
    RValue callback = RValue_MakeUnset();
    std::vector<RValue> arguments;
    int32_t units = TIMESOURCE_SECONDS;
    int64_t repetitions = 1;
    int64_t remaining = 1;
    int64_t completed = 0;
    int32_t expiryType = 1;
    bool inCallback = false;
};

class CCallLaterTimeSource : public CUserTimeSource {
public:
    CCallLaterTimeSource(int32_t id, CTimeSource* parent) : CUserTimeSource(id, parent) { kind = TIMESOURCE_CALL_LATER; }
    void Fire() override;
};

// Makes the registry and the three built-in sources once.
void TimeSource_InitBuiltins();
// Deletes every source and the registry (process end, tests).
void TimeSource_FreeAll();
// The registered source of an id, or null.
CTimeSource* TimeSource_Find(int32_t id);
// The built-in source 0, 1 or 2 (null before initialisation).
CTimeSource* TimeSource_Builtin(int32_t which);
// A new user source under the parent; its id or -1.
int32_t TimeSource_Create(int32_t parentId, const TimeSourceSettings& settings);
void TimeSource_Reconfigure(int32_t id, const TimeSourceSettings& settings);
// Takes the ids of the source's subtree out of the registry (not the
// built-in ids 0 and 1).
void TimeSource_Unregister(int32_t id);
// A new call_later source under source 2; its id or -1.
int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop);
// Live sources for the resource counts.
int32_t TimeSource_LiveCount();
// A period in the stored form (microseconds or frames).
int64_t TimeSource_StoredPeriod(double period, int32_t units);

// Main-loop pass: real time into sources 0 and 2.
void TimeSource_TickRealTime(int64_t micros);
// Frame update: propagation, game time into source 1, processing.
void TimeSource_FrameUpdate(int64_t frameDeltaMicros);
// Game end: every call_later source is deleted.
void TimeSource_GameEnd();
// Values the sources hold (callbacks and arguments), for the collector.
void TimeSource_ForEachHeldValue(void (*visit)(const RValue* value, void* data), void* data);

// Registers the time-source builtins.
void TimeSource_RegisterBuiltins();
