/*
 * Turns the polled state of the touch devices into tap, double tap, drag, flick, pinch and rotate
 * events for instances. Gesture_UpdateAt drives it: it drops the last update's events, samples the
 * touches into tracks, lets the recognisers advance and queue events, dispatches the queue,
 * removes finished recognisers and then starts new ones. Single touches run as a chain in which
 * one recogniser ends by appending its successor, while pinch and rotate recognisers refer to two
 * tracks by id. An event owns a ds map that lives until the next clearing. The lists at namespace
 * scope carry the state between updates, so this order of steps matters.
 */
#include "input/Gestures.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <vector>

#include "gamedata/EventKinds.h"
#include "gamedata/Objects.h"
#include "input/Input.h"
#include "library/ds/Ds.h"
#include "library/ds/DsEventMaps.h"
#include "platform/Timing.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Events.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

GestureSettings g_GestureSettings;

namespace {

// One slot stays unused so that a full ring differs from an empty one, which leaves 63 samples.
// This also bounds how far back StartRotateRecognizers can look.
constexpr int32_t kRingSize = 64;
// Distance from a gesture's local event subtype to its global one: kind 3 is local subtype 3 and
// global subtype 67.
constexpr int32_t kGlobalOffset = 64;
constexpr float kRadiansToDegrees = 57.2957763671875f;
constexpr float kPi = 3.14159265f;

// Positions are kept in window pixels for the event maps and in inches for the thresholds. The
// velocity is in inches per second, measured from the sample before.
struct TouchSample {
    int64_t time = 0;
    int32_t x = 0, y = 0;
    float xInches = 0, yInches = 0;
    float velocityX = 0, velocityY = 0;
};

// One press of a device, from touch down to release. A released track stays in the list for the
// rest of that update, so that recognisers can still read its last position, and is erased in the
// next one.
struct TouchTrack {
    int32_t device = 0, id = 0;
    TouchSample startSample;
    TouchSample samples[kRingSize];
    int32_t head = 0, tail = 0;
    bool released = false;
    int64_t releaseTime = -1;

    // Tells whether a slot holds a sample. Samples run from tail up to, but not including, head,
    // and may wrap: with tail 4 and head 3, slots 4 to 63 and 0 to 2 are valid and slot 3 is the
    // free one.
    bool Valid(int32_t pos) const {
        if (head == tail) return false;
        if (tail < head) return pos >= tail && pos < head;
        return pos >= tail || pos < head;
    }
    // The newest sample sits one slot before head. Adding kRingSize first keeps the remainder from
    // going negative: head 0 gives slot 63.
    const TouchSample* Latest() const {
        const int32_t pos = (head + kRingSize - 1) % kRingSize;
        return Valid(pos) ? &samples[pos] : nullptr;
    }
    // Null while the track has a single sample: with tail 0 and head 1 this computes slot 63,
    // which Valid rejects.
    const TouchSample* Previous() const {
        const int32_t pos = (head + kRingSize - 2) % kRingSize;
        return Valid(pos) ? &samples[pos] : nullptr;
    }
    void AddSample(int64_t time, int32_t x, int32_t y) {
        const int32_t i = head;
        TouchSample& s = samples[i];
        s = TouchSample{time, x, y, Gesture_PixelsToInchesX(float(x)), Gesture_PixelsToInchesY(float(y)), 0, 0};
        head = (i + 1) % kRingSize;
        // The ring is full, so the oldest sample is given up. The 64th sample goes into slot 63,
        // head wraps to 0 and tail moves to 1.
        if (head == tail) tail = (tail + 1) % kRingSize;
        const int32_t p = (i + kRingSize - 1) % kRingSize;
        // The first sample of a track has no predecessor, and two samples may share a time; in
        // both cases the velocity stays zero.
        if (Valid(p)) {
            const float dt = float(time - samples[p].time) / 1000000.0f;
            if (dt != 0) {
                s.velocityX = (s.xInches - samples[p].xInches) / dt;
                s.velocityY = (s.yInches - samples[p].yInches) / dt;
            }
        }
    }
};

// An event waiting between the recogniser that posted it and DispatchQueued. It outlasts the
// dispatch, so GestureEvents_At can still report it until the queue is cleared.
struct GestureEvent {
    int32_t kind = 0;
    int32_t map = -1;
    // Serial of the map the slot held when posted: a script may destroy it
    // and the slot go to a new map meanwhile (at the same address, as often
    // as not), which is not ours to destroy.
    uint64_t mapSerial = 0;
    std::vector<int32_t> ids;  // a copy: the recogniser may be gone by dispatch
};

// Recognisers hold track ids and look them up again, because a track can be erased while a
// recogniser still refers to it.
std::list<std::unique_ptr<TouchTrack>> g_tracks;
std::vector<GestureEvent> g_events;
// Neither id counter is set back by Gesture_Reset, so a track or recogniser made after a reset
// does not repeat an earlier id.
int32_t g_nextTrackId = 0;
int32_t g_nextRecognizerId = 0;
// Number of object entries for gesture events; negative means not counted yet. At zero the whole
// update is skipped.
int32_t g_listenerCount = -1;

TouchTrack* FindTrack(int32_t id) {
    for (auto& t : g_tracks)
        if (t->id == id) return t.get();
    return nullptr;
}

// A device index out of range reads as not pressed.
bool TouchDown(int32_t device) {
    return device >= 0 && device < INPUT_DEVICE_COUNT && g_Input.mouseDown[device][0] != 0;
}

// The hook writes whole numbers, so room positions carry no fraction. Without a current room the
// window position passes through unchanged.
void WindowToRoom(int32_t x, int32_t y, float* rx, float* ry) {
    int32_t ox = x, oy = y;
    if (g_CurrentRoom) g_CameraHooks.windowToRoom(float(x), float(y), &ox, &oy);
    *rx = float(ox), *ry = float(oy);
}

// Applies the x and y rows of a 4x4 matrix whose elements 12 and 13 hold the translation. With
// m[0] 0.5, m[4] 0 and m[12] 10, x 100 becomes 60.
void WindowToGui(float x, float y, float* gx, float* gy) {
    float m[16];
    g_GraphicsHooks.guiMatrix(m);
    *gx = x * m[0] + y * m[4] + m[12];
    *gy = x * m[1] + y * m[5] + m[13];
}

// Hands the map over to the queue: GestureEvents_Clear destroys it later, so the poster must not.
// The serial is taken now, while the slot surely still holds this map.
void Post(int32_t kind, int32_t map, const std::vector<int32_t>& ids) {
    g_events.push_back({kind, map, DsMap_Serial(map), ids});
}

// Instances of the objects with gesture event `subtype` under window point
// (x, y), each tested in its own collision space; appended to `ids` without
// repeating those already there, or replacing them.
void FindInstancesAt(int32_t subtype, float x, float y, std::vector<int32_t>& ids, bool append) {
    if (!append) ids.clear();
    // Duplicates are looked for among the ids present on entry; those added by this call are not
    // compared with one another.
    const size_t firstCount = ids.size();
    float roomX, roomY, viewX, viewY;
    // The room lookup takes whole pixels, so a midpoint of 150.5 is cut to 150 here, while the
    // view and GUI conversions keep the fraction.
    WindowToRoom(int32_t(x), int32_t(y), &roomX, &roomY);
    g_CameraHooks.windowToViewSpace(x, y, &viewX, &viewY);
    const int64_t stamp = EventPass_TakeStamp();
    for (int32_t i = 0; i < Object_EventObjectCount(EV_GESTURE, subtype); ++i) {
        CObject* object = Object_Find(Object_EventObjectAt(EV_GESTURE, subtype, i));
        if (!object) continue;
        for (InstanceListNode* node = object->ownInstances.first; node; node = node->next) {
            CInstance* inst = node->instance;
            if (!inst || inst->IsDestroyed() || inst->IsDeactivated() || Instance_IsNewerThan(inst, stamp)) continue;
            // The GUI flag is tested first and wins over the UI layer flag if an instance has
            // both; instances with neither are tested in room space.
            float px = roomX, py = roomY;
            if (inst->flags & INSTFLAG_SPACE2) WindowToGui(x, y, &px, &py);
            else if (inst->flags & INSTFLAG_UI_LAYER) px = viewX, py = viewY;
            if (!g_CollisionHooks.pointInInstance(inst, px, py)) continue;
            if (append && std::find(ids.begin(), ids.begin() + std::ptrdiff_t(firstCount), inst->id) !=
                              ids.begin() + std::ptrdiff_t(firstCount))
                continue;
            ids.push_back(inst->id);
        }
    }
}

// Base of the gesture state machines. State 0 means set up but not yet updated, positive values
// are running stages, and -1 asks Gesture_UpdateAt to remove the recogniser. Kinds 0 to 3 follow
// one device; 4 (pinch) and 5 (rotate) follow two tracks, and PairTaken depends on that split.
struct Recognizer {
    int32_t id = g_nextRecognizerId++;
    int32_t kind = 0;
    std::vector<int32_t> instanceIds;
    int32_t state = -2;
    // lastUpdateTime is written after Update returns, so inside Update it still holds the time of
    // the previous update, or the creation time on the first one.
    int64_t startTime = 0, lastUpdateTime = 0;

    virtual ~Recognizer() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool IsForDevice(int32_t device) const = 0;
    virtual bool UsesTrack(int32_t) const { return false; }
};

// A list, because recognisers append successors while Gesture_UpdateAt walks it; appending leaves
// the walk's iterator valid.
std::list<std::unique_ptr<Recognizer>> g_recognizers;

struct SingleTouch : Recognizer {
    int32_t device = 0, view = -1;
    int32_t currentX = 0, currentY = 0, previousX = 0, previousY = 0, startX = 0, startY = 0;
    int32_t deltaX = 0, deltaY = 0;
    float speed = 0;
    int32_t taps = 0;

    bool IsForDevice(int32_t d) const override { return device == d; }

    // Reads the device while it is pressed. After release it does nothing, so currentX and
    // currentY keep the last held point, which is where taps and drag ends are reported.
    void UpdatePosition(int64_t now) {
        if (!TouchDown(device)) return;
        previousX = currentX, previousY = currentY;
        currentX = g_Input.deviceX[device], currentY = g_Input.deviceY[device];
        deltaX = currentX - previousX, deltaY = currentY - previousY;
        // A follow-up gets its first update in the same pass that created it, so no time has
        // passed yet and the division must be skipped.
        if (now - lastUpdateTime > 0)
            speed = Gesture_DistanceInInches(deltaX, deltaY) / (float(now - lastUpdateTime) / 1000000.0f);
    }

    // Decides when a press stops being a possible tap. The distance is the step made in the latest
    // update, not the way from the start; a slower move turns into a drag through the time limit
    // instead.
    bool MovedFarOrHeldLong(int64_t now) const {
        return now - startTime > g_GestureSettings.dragTime ||
               Gesture_DistanceInInches(deltaX, deltaY) > g_GestureSettings.dragDistance;
    }

    // Builds the map for one-touch events from window points. Both points of a difference are
    // converted before subtracting, so diffX is in room units, rawdiffX in window pixels and
    // guidiffX in GUI units. The caller passes the returned map on to Post.
    int32_t BuildEventMap(int32_t x, int32_t y, int32_t px, int32_t py) const {
        float rx, ry, rpx, rpy, rsx, rsy, gx, gy, gpx, gpy, gsx, gsy;
        WindowToRoom(x, y, &rx, &ry);
        WindowToRoom(px, py, &rpx, &rpy);
        WindowToRoom(startX, startY, &rsx, &rsy);
        WindowToGui(float(x), float(y), &gx, &gy);
        WindowToGui(float(px), float(py), &gpx, &gpy);
        WindowToGui(float(startX), float(startY), &gsx, &gsy);
        // The leading 20 counts the groups of key, number and text that follow; adding or removing
        // an entry must change it too.
        return DsMap_CreateFromArgs(
            20, "gesture", double(id), nullptr, "touch", double(device), nullptr, "posX", double(rx), nullptr, "posY",
            double(ry), nullptr, "rawposX", double(x), nullptr, "rawposY", double(y), nullptr, "guiposX", double(gx),
            nullptr, "guiposY", double(gy), nullptr, "diffX", double(rx - rpx), nullptr, "diffY", double(ry - rpy),
            nullptr, "rawdiffX", double(x - px), nullptr, "rawdiffY", double(y - py), nullptr, "guidiffX",
            double(gx - gpx), nullptr, "guidiffY", double(gy - gpy), nullptr, "rawstartposX", double(startX), nullptr,
            "rawstartposY", double(startY), nullptr, "guistartposX", double(gsx), nullptr, "guistartposY", double(gsy),
            nullptr, "viewstartposX", double(rsx), nullptr, "viewstartposY", double(rsy), nullptr);
    }

    // Picks the instances under the tap at the moment of posting, unlike a drag, which fixes them
    // at its start.
    void PostTap(int32_t x, int32_t y, int32_t px, int32_t py, int32_t count) {
        std::vector<int32_t> ids;
        FindInstancesAt(Gesture_SubtypeForKind(GESTURE_TAP, false), float(x), float(y), ids, false);
        const int32_t map = BuildEventMap(x, y, px, py);
        DsMap_AddRealUnchecked(map, "tapcount", double(count));
        Post(GESTURE_TAP, map, ids);
    }
};

// A follow-up recogniser of `kind` on the same device, appended to the list.
SingleTouch* FollowUp(const SingleTouch& from, int32_t kind, int64_t now, int32_t x, int32_t y);

struct TouchRecognizer : SingleTouch {
    void Update(int64_t now) override;
};
struct TapRecognizer : SingleTouch {
    void Update(int64_t now) override;
};
struct DoubleTapRecognizer : SingleTouch {
    void Update(int64_t now) override;
};
struct DragRecognizer : SingleTouch {
    void Update(int64_t now) override;
};

// The list owns the new recogniser; the returned pointer lets the caller adjust it before its
// first update. Since it is appended at the end, the running walk in Gesture_UpdateAt reaches it
// in the same pass. Any kind other than 1 or 2 gives a drag.
SingleTouch* FollowUp(const SingleTouch& from, int32_t kind, int64_t now, int32_t x, int32_t y) {
    std::unique_ptr<SingleTouch> r;
    switch (kind) {
    case 1: r = std::make_unique<TapRecognizer>(); break;
    case 2: r = std::make_unique<DoubleTapRecognizer>(); break;
    default: r = std::make_unique<DragRecognizer>(); break;
    }
    r->kind = kind;
    r->device = from.device;
    r->state = 0;
    r->startTime = r->lastUpdateTime = now;
    r->currentX = r->startX = x;
    r->currentY = r->startY = y;
    SingleTouch* raw = r.get();
    g_recognizers.push_back(std::move(r));
    return raw;
}

void TouchRecognizer::Update(int64_t now) {
    UpdatePosition(now);
    if (TouchDown(device)) {
        // Still held: the press becomes a drag from the point where it began, or goes on waiting.
        if (MovedFarOrHeldLong(now)) {
            FollowUp(*this, 3, now, startX, startY);
            state = -1;
        }
        return;
    }
    SingleTouch* tap = FollowUp(*this, 1, now, currentX, currentY);
    // FollowUp made the release point the start. Restoring the original one makes the tap
    // recogniser measure closeness from where the finger first came down.
    tap->startX = startX, tap->startY = startY;
    state = -1;
}

void TapRecognizer::Update(int64_t now) {
    UpdatePosition(now);
    const GestureSettings& s = g_GestureSettings;
    const bool down = TouchDown(device);
    const bool close = Gesture_DistanceInInches(currentX - startX, currentY - startY) < s.doubleTapDistance;
    // Without tap counting, a tap is held back until doubleTapTime has passed, since a second
    // press may still make it a double tap. A close second press hands over to a
    // DoubleTapRecognizer and posts nothing yet.
    if (!s.tapCount) {
        if (now - startTime > s.doubleTapTime) {
            PostTap(currentX, currentY, previousX, previousY, 1);
            state = -1;
        } else if (down) {
            if (close) FollowUp(*this, 2, now, currentX, currentY);
            else PostTap(currentX, currentY, previousX, previousY, 1);
            // After a distant press this recogniser ends too. Once it is removed, the device is
            // free and StartTouchRecognizers can follow the new press in the same update.
            state = -1;
        }
        return;
    }
    // With tap counting, taps are posted at once with a running count. State 0 reports the first
    // tap, state 1 waits for another press, and state 2 waits for its release. Three quick taps
    // give counts 1, 2 and 3.
    switch (state) {
    case 0:
        taps = 1;
        PostTap(currentX, currentY, previousX, previousY, 1);
        startTime = now;
        state = 1;
        break;
    case 1:
        if (now - startTime > s.doubleTapTime) {
            state = -1;
        } else if (down) {
            if (close) {
                startTime = now;
                state = 2;
                // The double tap is recognised alongside the counting, and just for the second
                // press; a third or fourth tap in the series starts no further one.
                if (taps == 1) FollowUp(*this, 2, now, currentX, currentY);
            } else {
                state = -1;
            }
        }
        break;
    case 2:
        if (down) {
            // A counted press that moves or is held too long becomes a drag and ends the series
            // without another tap.
            if (MovedFarOrHeldLong(now)) {
                FollowUp(*this, 3, now, startX, startY);
                state = -1;
            }
        } else {
            taps += 1;
            PostTap(currentX, currentY, previousX, previousY, taps);
            startTime = now;
            state = 1;
        }
        break;
    default: break;
    }
}

void DoubleTapRecognizer::Update(int64_t now) {
    UpdatePosition(now);
    if (TouchDown(device)) {
        if (!MovedFarOrHeldLong(now)) return;
        // Without counting, the first tap is still unreported, so it is posted now, and the second
        // press goes on as a drag. With counting, TapRecognizer has already reported that tap and
        // starts the drag itself, so doing it here would double both.
        if (!g_GestureSettings.tapCount) {
            FollowUp(*this, 3, now, startX, startY);
            PostTap(startX, startY, previousX, previousY, 1);
        }
        state = -1;
        return;
    }
    std::vector<int32_t> ids;
    // Released in time: the double tap goes to the instances under the release point.
    FindInstancesAt(Gesture_SubtypeForKind(GESTURE_DOUBLE_TAP, false), float(currentX), float(currentY), ids, false);
    Post(GESTURE_DOUBLE_TAP, BuildEventMap(currentX, currentY, previousX, previousY), ids);
    state = -1;
}

void DragRecognizer::Update(int64_t now) {
    UpdatePosition(now);
    if (state == 0) {
        const float x = float(startX), y = float(startY);
        // The receivers are gathered once, at the start point, and keep getting the drag's events
        // after the pointer has left them. The union over the kinds lets an object with just a
        // drag end event take part; DispatchQueued skips events an object lacks.
        FindInstancesAt(Gesture_SubtypeForKind(GESTURE_DRAG_START, false), x, y, instanceIds, false);
        for (int32_t k : {GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK})
            FindInstancesAt(Gesture_SubtypeForKind(k, false), x, y, instanceIds, true);
        // The start point is passed as both positions, so the differences in this map are zero.
        Post(GESTURE_DRAG_START, BuildEventMap(startX, startY, startX, startY), instanceIds);
        state = 1;
        return;
    }
    if (state != 1) return;
    if (TouchDown(device)) {
        if (currentX != previousX || currentY != previousY)
            Post(GESTURE_DRAGGING, BuildEventMap(currentX, currentY, previousX, previousY), instanceIds);
        return;
    }
    // The position no longer changes after release, so this divides the last held step by the time
    // since the previous update. A step of 5 pixels over 31250 microseconds gives 160 pixels per
    // second, or 2 inches per second at 80 pixels per inch. A finger that rested before lifting
    // gives zero and no flick.
    const float dt = float(now - lastUpdateTime) / 1000000.0f;
    const int32_t vx = dt != 0 ? int32_t(float(currentX - previousX) / dt) : 0;
    const int32_t vy = dt != 0 ? int32_t(float(currentY - previousY) / dt) : 0;
    const bool flick = Gesture_DistanceInInches(vx, vy) > g_GestureSettings.flickSpeed;
    const int32_t map = BuildEventMap(currentX, currentY, previousX, previousY);
    DsMap_AddRealUnchecked(map, "isflick", flick ? 1.0 : 0.0);
    Post(GESTURE_DRAG_END, map, instanceIds);
    if (flick) {
        // A flick goes to the drag's receivers and also to instances with a flick event under the
        // release point. It is queued after the drag end, so handlers see them in that order.
        std::vector<int32_t> ids = instanceIds;
        FindInstancesAt(Gesture_SubtypeForKind(GESTURE_FLICK, false), float(currentX), float(currentY), ids, true);
        Post(GESTURE_FLICK, BuildEventMap(currentX, currentY, previousX, previousY), ids);
    }
    state = -1;
}

// ---- two touches ----

// Angle of the vector from A to B, from +y towards +x, in [0, 2 pi).
bool PairAngle(const TouchSample& a, const TouchSample& b, float* angle) {
    const float vx = b.xInches - a.xInches, vy = b.yInches - a.yInches;
    const float len = std::sqrt(vx * vx + vy * vy);
    // Two touches at the same point have no direction. The caller's angle is then left untouched.
    if (!(len > 0)) return false;
    // Rounding can push the quotient just past 1, where acos gives no number, hence the clamp. As
    // acos covers just half a turn, a negative x mirrors the result: B right of A gives pi / 2, B
    // left of A gives 3 pi / 2.
    float r = std::acos(std::clamp(vy / len, -1.0f, 1.0f));
    if (vx / len < 0) r = 2 * kPi - r;
    *angle = r;
    return true;
}

// Brings the difference of two PairAngle results into (-pi, pi], the shorter way round. One
// correction is enough because such a difference lies strictly between -2 pi and 2 pi. For
// instance 6.1 becomes about -0.18.
float NormaliseAngle(float d) {
    if (d > kPi) return d - 2 * kPi;
    if (d <= -kPi) return d + 2 * kPi;
    return d;
}

// Shared part of pinch and rotate. The tracks are looked up by id on each use, since either may be
// erased between updates.
struct TwoTouch : Recognizer {
    int32_t trackA = -1, trackB = -1;
    float centreX = 0, centreY = 0;
    int32_t view = -1;

    bool IsForDevice(int32_t d) const override {
        const TouchTrack* a = FindTrack(trackA);
        const TouchTrack* b = FindTrack(trackB);
        return (a && a->device == d) || (b && b->device == d);
    }
    bool UsesTrack(int32_t t) const override { return trackA == t || trackB == t; }

    // Latest positions; true when either track is gone or released.
    bool Positions(const TouchTrack*& a, const TouchTrack*& b, int32_t* xA, int32_t* yA, int32_t* xB,
                   int32_t* yB) const {
        a = FindTrack(trackA), b = FindTrack(trackB);
        const TouchSample* la = a ? a->Latest() : nullptr;
        const TouchSample* lb = b ? b->Latest() : nullptr;
        *xA = la ? la->x : 0, *yA = la ? la->y : 0;
        *xB = lb ? lb->x : 0, *yB = lb ? lb->y : 0;
        // A false result also promises that both track pointers are non-null, which lets
        // PinchRecognizer use them without a check.
        return !a || !b || a->released || b->released;
    }

    int32_t BuildEventMap(bool pinch, double first, double second) const {
        const TouchTrack* a = FindTrack(trackA);
        const TouchTrack* b = FindTrack(trackB);
        const TouchSample* la = a ? a->Latest() : nullptr;
        const TouchSample* lb = b ? b->Latest() : nullptr;
        const int32_t xA = la ? la->x : 0, yA = la ? la->y : 0, xB = lb ? lb->x : 0, yB = lb ? lb->y : 0;
        float rA[2], rB[2], rC[2], gA[2], gB[2], gC[2];
        WindowToRoom(xA, yA, &rA[0], &rA[1]);
        WindowToRoom(xB, yB, &rB[0], &rB[1]);
        WindowToRoom(int32_t(centreX), int32_t(centreY), &rC[0], &rC[1]);
        WindowToGui(float(xA), float(yA), &gA[0], &gA[1]);
        WindowToGui(float(xB), float(yB), &gB[0], &gB[1]);
        WindowToGui(centreX, centreY, &gC[0], &gC[1]);
        // The leading 23 must match the number of entries. Pinch and rotate share the layout and
        // differ in the key names for the centre and for the last two values.
        return DsMap_CreateFromArgs(
            23, "gesture", double(id), nullptr, "touch1", double(a ? a->device : -1), nullptr, "touch2",
            double(b ? b->device : -1), nullptr, "posX1", double(rA[0]), nullptr, "posY1", double(rA[1]), nullptr,
            "rawposX1", double(xA), nullptr, "rawposY1", double(yA), nullptr, "guiposX1", double(gA[0]), nullptr,
            "guiposY1", double(gA[1]), nullptr, "posX2", double(rB[0]), nullptr, "posY2", double(rB[1]), nullptr,
            "rawposX2", double(xB), nullptr, "rawposY2", double(yB), nullptr, "guiposX2", double(gB[0]), nullptr,
            "guiposY2", double(gB[1]), nullptr, pinch ? "midpointX" : "pivotX", double(rC[0]), nullptr,
            pinch ? "midpointY" : "pivotY", double(rC[1]), nullptr, pinch ? "rawmidpointX" : "rawpivotX",
            double(centreX), nullptr, pinch ? "rawmidpointY" : "rawpivotY", double(centreY), nullptr,
            pinch ? "guimidpointX" : "guipivotX", double(gC[0]), nullptr, pinch ? "guimidpointY" : "guipivotY",
            double(gC[1]), nullptr, pinch ? "relativescale" : "relativeangle", first, nullptr,
            pinch ? "absolutescale" : "absoluteangle", second, nullptr);
    }

    // Fixes the centre and the receivers for the whole gesture; later maps carry this same centre.
    // Touches at (100, 40) and (201, 80) give (150.5, 60). The first kind replaces the id list and
    // the others append to it, so an instance is not listed again for a further kind.
    void Start(int32_t xA, int32_t yA, int32_t xB, int32_t yB, std::initializer_list<int32_t> kinds) {
        centreX = float(xA + xB) * 0.5f, centreY = float(yA + yB) * 0.5f;
        bool first = true;
        for (int32_t k : kinds) {
            FindInstancesAt(Gesture_SubtypeForKind(k, false), centreX, centreY, instanceIds, !first);
            first = false;
        }
    }
};

struct PinchRecognizer : TwoTouch {
    float startDistance = 0, lastDistance = 0;

    void Update(int64_t) override {
        const TouchTrack *a, *b;
        int32_t xA, yA, xB, yB;
        const bool ended = Positions(a, b, &xA, &yA, &xB, &yB);
        // The start is posted even if a touch has just been lifted; the end then follows in the
        // next update, keeping the two events paired.
        if (state == 0) {
            Start(xA, yA, xB, yB, {GESTURE_PINCH_IN, GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END});
            startDistance = lastDistance = Gesture_DistanceInInches(xB - xA, yB - yA);
            Post(GESTURE_PINCH_START, BuildEventMap(true, 1.0, 1.0), instanceIds);
            state = 1;
            return;
        }
        if (state != 1) return;
        if (ended) {
            Post(GESTURE_PINCH_END, BuildEventMap(true, 1.0, 1.0), instanceIds);
            state = -1;
            return;
        }
        auto moved = [](const TouchTrack* t) {
            const TouchSample* l = t->Latest();
            const TouchSample* p = t->Previous();
            return l && p && (l->x != p->x || l->y != p->y);
        };
        if (!moved(a) && !moved(b)) return;
        const float distance = Gesture_DistanceInInches(xB - xA, yB - yA);
        // Absolute compares with the distance at the start, relative with the last reported one.
        // Starting at 2 inches, last at 3 and now at 4.5 gives 2.25 and 1.5.
        const float absolute = startDistance > 0 ? distance / startDistance : 1.0f;
        if (!(lastDistance > 0)) return;
        const float relative = distance / lastDistance;
        lastDistance = distance;
        // Fingers moving in parallel keep their distance and cause no event. The direction comes
        // from the relative scale, so closing again after a wide spread is a pinch in although the
        // absolute scale is still above 1.
        if (relative == 1.0f) return;
        Post(relative > 1.0f ? GESTURE_PINCH_OUT : GESTURE_PINCH_IN, BuildEventMap(true, relative, absolute),
             instanceIds);
    }
};

struct RotateRecognizer : TwoTouch {
    float startAngle = 0, lastAngle = 0, totalAngle = 0;

    void Update(int64_t) override {
        const TouchTrack *a, *b;
        int32_t xA, yA, xB, yB;
        const bool ended = Positions(a, b, &xA, &yA, &xB, &yB);
        const TouchSample* la = a ? a->Latest() : nullptr;
        const TouchSample* lb = b ? b->Latest() : nullptr;
        float angle = 0;
        const bool hasAngle = la && lb && PairAngle(*la, *lb, &angle);
        if (state == 0) {
            Start(xA, yA, xB, yB, {GESTURE_ROTATING, GESTURE_ROTATE_START, GESTURE_ROTATE_END});
            if (hasAngle) startAngle = lastAngle = angle;
            Post(GESTURE_ROTATE_START, BuildEventMap(false, 0.0, 0.0), instanceIds);
            state = 1;
            return;
        }
        if (state != 1) return;
        if (ended) {
            // The end event reports no further turn and the whole angle turned so far, in degrees.
            Post(GESTURE_ROTATE_END, BuildEventMap(false, 0.0, double(totalAngle * kRadiansToDegrees)), instanceIds);
            state = -1;
            return;
        }
        if (!hasAngle || angle == lastAngle) return;
        // Taking the shorter way round keeps the sum continuous across the zero angle: from 350 to
        // 10 degrees counts as 20, not -340. The total may therefore grow beyond a full turn.
        const float delta = NormaliseAngle(angle - lastAngle);
        totalAngle += delta;
        Post(GESTURE_ROTATING,
             BuildEventMap(false, double(delta * kRadiansToDegrees), double(totalAngle * kRadiansToDegrees)),
             instanceIds);
        lastAngle = angle;
    }
};

// ---- the frame ----

void UpdateTracks(int64_t now) {
    for (auto it = g_tracks.begin(); it != g_tracks.end();) {
        TouchTrack& t = **it;
        // Marked in the previous update, so recognisers have had their look at it. Erasing it
        // before the second loop lets a new press of the same device get a fresh track.
        if (t.released) {
            it = g_tracks.erase(it);
            continue;
        }
        if (TouchDown(t.device)) {
            t.AddSample(now, g_Input.deviceX[t.device], g_Input.deviceY[t.device]);
        } else {
            t.released = true;
            t.releaseTime = now;
        }
        ++it;
    }
    for (int32_t d = 0; d < INPUT_DEVICE_COUNT; ++d) {
        if (!TouchDown(d)) continue;
        if (std::any_of(g_tracks.begin(), g_tracks.end(), [d](const auto& t) { return t->device == d; })) continue;
        auto t = std::make_unique<TouchTrack>();
        t->device = d;
        t->id = g_nextTrackId++;
        t->AddSample(now, g_Input.deviceX[d], g_Input.deviceY[d]);
        // Kept apart from the ring, which overwrites its oldest samples during a long press; pinch
        // detection measures movement from here.
        t->startSample = *t->Latest();
        g_tracks.push_back(std::move(t));
    }
}

void StartTouchRecognizers(int64_t now) {
    for (int32_t d = 0; d < INPUT_DEVICE_COUNT; ++d) {
        if (!TouchDown(d)) continue;
        // A device has to be free of recognisers of any kind, including a tap still waiting for a
        // second press or a pinch using its track.
        if (std::any_of(g_recognizers.begin(), g_recognizers.end(), [d](const auto& r) { return r->IsForDevice(d); }))
            continue;
        auto r = std::make_unique<TouchRecognizer>();
        r->kind = 0;
        r->device = d;
        r->currentX = r->startX = g_Input.deviceX[d];
        r->currentY = r->startY = g_Input.deviceY[d];
        r->startTime = r->lastUpdateTime = now;
        r->state = 0;
        g_recognizers.push_back(std::move(r));
    }
}

// Whether the pair is taken: a recogniser of `kind` uses both tracks, or
// any two-touch recogniser uses exactly one of them.
bool PairTaken(int32_t kind, int32_t a, int32_t b) {
    for (const auto& r : g_recognizers) {
        if (r->kind < 4) continue;
        const bool ua = r->UsesTrack(a), ub = r->UsesTrack(b);
        if ((ua && ub && r->kind == kind) || ua != ub) return true;
    }
    return false;
}

// Visits each unordered pair of held tracks once, the older track first. The visitor may append
// recognisers but must not change g_tracks.
template <typename Visit>
void ForEachPair(Visit&& visit) {
    for (auto i = g_tracks.begin(); i != g_tracks.end(); ++i)
        for (auto j = std::next(i); j != g_tracks.end(); ++j)
            if (!(*i)->released && !(*j)->released) visit(**i, **j);
}

// Called after the update walk, so the new recogniser gets its first update, and posts its start
// event, in the next Gesture_UpdateAt.
template <typename R>
void AppendTwoTouch(int32_t kind, const TouchTrack& a, const TouchTrack& b, int64_t now) {
    auto r = std::make_unique<R>();
    r->kind = kind;
    r->trackA = a.id, r->trackB = b.id;
    r->state = 0;
    r->startTime = r->lastUpdateTime = now;
    g_recognizers.push_back(std::move(r));
}

void StartPinchRecognizers(int64_t now) {
    const GestureSettings& s = g_GestureSettings;
    // Angles are compared through their cosines: a larger cosine means a smaller angle, so a limit
    // of 60 degrees becomes "greater than 0.5".
    const float cosTowards = std::cos(s.pinchAngleTowards * kPi / 180.0f);
    const float cosAway = std::cos(s.pinchAngleAway * kPi / 180.0f);
    const float cos45 = 0.70710677f;
    ForEachPair([&](const TouchTrack& a, const TouchTrack& b) {
        if (PairTaken(4, a.id, b.id)) return;
        const TouchSample* la = a.Latest();
        const TouchSample* lb = b.Latest();
        const float mAx = la ? la->xInches - a.startSample.xInches : 0,
                    mAy = la ? la->yInches - a.startSample.yInches : 0;
        const float mBx = lb ? lb->xInches - b.startSample.xInches : 0,
                    mBy = lb ? lb->yInches - b.startSample.yInches : 0;
        const float lenA2 = mAx * mAx + mAy * mAy, lenB2 = mBx * mBx + mBy * mBy;
        // Squares are compared to spare the roots. It is enough that one of the touches has moved
        // farther than pinchDistance since it came down.
        const float limit = s.pinchDistance * s.pinchDistance;
        if (!(lenA2 > limit || lenB2 > limit)) return;
        float ux = 0, uy = 0;
        if (la && lb) {
            ux = lb->xInches - la->xInches, uy = lb->yInches - la->yInches;
            const float len = std::sqrt(ux * ux + uy * uy);
            if (len > 0) ux /= len, uy /= len;
            else ux = uy = 0;
        }
        const float lenA = std::sqrt(lenA2), lenB = std::sqrt(lenB2);
        const float nAx = lenA > 0 ? mAx / lenA : 0, nAy = lenA > 0 ? mAy / lenA : 0;
        const float nBx = lenB > 0 ? mBx / lenB : 0, nBy = lenB > 0 ? mBy / lenB : 0;
        // Cosine between a touch's movement and the direction to the other touch: 1 is straight
        // towards it, -1 straight away. The unit vector points from A to B, so B's value is
        // negated to mean the same.
        const float dA = nAx * ux + nAy * uy;
        const float dB = -(nBx * ux + nBy * uy);
        auto qualifies = [&](float d) { return d > cosTowards || d < -cosAway; };
        // A touch that moved less than a thousandth of an inch counts as resting, and the moving
        // one decides alone. When both move, their directions must also differ by more than 135
        // degrees, so two fingers sweeping the same way start no pinch.
        const bool stillA = lenA < 0.001f, stillB = lenB < 0.001f;
        bool start;
        if (stillA && stillB) start = qualifies(dA);
        else if (stillA) start = qualifies(dB);
        else if (stillB) start = qualifies(dA);
        else start = nAx * nBx + nAy * nBy < -cos45 && (qualifies(dA) || qualifies(dB));
        if (start) AppendTwoTouch<PinchRecognizer>(4, a, b, now);
    });
}

void StartRotateRecognizers(int64_t now) {
    const GestureSettings& s = g_GestureSettings;
    ForEachPair([&](const TouchTrack& a, const TouchTrack& b) {
        if (PairTaken(5, a.id, b.id)) return;
        // Walks both rings back from the newest samples and sums the turn of the line between the
        // touches inside the last rotateTime.
        const int64_t windowStart = now - s.rotateTime;
        bool first = true;
        float total = 0, remembered = 0;
        int64_t earliest = now;
        int32_t pa = (a.head + kRingSize - 1) % kRingSize, pb = (b.head + kRingSize - 1) % kRingSize;
        while (a.Valid(pa) && b.Valid(pb)) {
            const TouchSample& sa = a.samples[pa];
            const TouchSample& sb = b.samples[pb];
            earliest = std::min(sa.time, sb.time);
            if (sa.time < windowStart && sb.time < windowStart) break;
            float angle;
            if (PairAngle(sa, sb, &angle)) {
                if (first) {
                    first = false;
                    remembered = angle;
                } else {
                    const float delta = NormaliseAngle(angle - remembered);
                    // Stops when the sum would change sign, not at every small reversal: with 0.2
                    // so far, -0.05 leaves 0.15 and the walk goes on, while -0.3 ends it.
                    if ((total + delta) * total < 0) break;
                    total += delta;
                    remembered = angle;
                }
            }
            // Steps back whichever track has the newer sample, or both when the times agree, so
            // the compared samples stay close in time.
            const bool stepA = sa.time >= sb.time, stepB = sb.time >= sa.time;
            // Stepping back past the oldest valid sample ends the walk.
            if (stepA) {
                if (pa == a.tail) break;
                pa = (pa + kRingSize - 1) % kRingSize;
            }
            if (stepB) {
                if (pb == b.tail) break;
                pb = (pb + kRingSize - 1) % kRingSize;
            }
        }
        // The history must reach back to the start of the window, so a quick turn by fingers that
        // have just landed does not start a rotation. The sum runs backwards in time, hence the
        // comparison by size alone.
        if (earliest <= windowStart && std::fabs(total) > s.rotateAngle * kPi / 180.0f)
            AppendTwoTouch<RotateRecognizer>(5, a, b, now);
    });
}

void DispatchQueued() {
    for (const GestureEvent& e : g_events) {
        const int32_t local = Gesture_SubtypeForKind(e.kind, false);
        // Taken per event, so an instance created by a handler does not receive the event being
        // dispatched but can receive the next one in the queue.
        const int64_t stamp = EventPass_TakeStamp();
        g_EventDataMap = e.map;
        for (int32_t id : e.ids) {
            if (id < 0) continue;
            // Looked up again for each event, as an earlier handler may have destroyed or
            // deactivated the instance.
            CInstance* inst = Instance_Find(id);
            if (!inst || inst->IsDestroyed() || inst->IsDeactivated() || Instance_IsNewerThan(inst, stamp)) continue;
            ObjectEventInfo info;
            // The id list may cover several kinds of a gesture, so the instance's object need not
            // have this one.
            if (Object_EventInfo(inst->object, EV_GESTURE, local, &info))
                Instance_PerformEvent(inst, inst, EV_GESTURE, local);
        }
        // Global events go to the instances of all objects that have them, wherever the touch was.
        const int32_t global = Gesture_SubtypeForKind(e.kind, true);
        for (int32_t i = 0; i < Object_EventObjectCount(EV_GESTURE, global); ++i) {
            CObject* object = Object_Find(Object_EventObjectAt(EV_GESTURE, global, i));
            if (!object) continue;
            for (InstanceListNode* node = object->ownInstances.first; node;) {
                CInstance* inst = node->instance;
                // Advanced before the handler runs, because the handler may take the instance out
                // of this list.
                node = node->next;
                if (inst && !inst->IsDestroyed() && !inst->IsDeactivated() && !Instance_IsNewerThan(inst, stamp))
                    Instance_PerformEvent(inst, inst, EV_GESTURE, global);
                if (!g_CurrentRoom) break;
            }
        }
        g_EventDataMap = -1;
    }
}

int32_t CountListeners() {
    int32_t n = 0;
    for (int32_t k = 0; k < GESTURE_KIND_COUNT; ++k)
        n += Object_EventObjectCount(EV_GESTURE, k) + Object_EventObjectCount(EV_GESTURE, k + kGlobalOffset);
    return n;
}

}  // namespace

float Gesture_PixelsToInchesX(float pixels) { return pixels / float(GestureScreen_PixelsPerInch(false)); }
float Gesture_PixelsToInchesY(float pixels) { return pixels / float(GestureScreen_PixelsPerInch(true)); }

// Each axis is scaled by its own pixel density. The inputs may also be speeds in pixels per
// second, as in DragRecognizer, and the result is then in inches per second.
float Gesture_DistanceInInches(int32_t dx, int32_t dy) {
    const float x = Gesture_PixelsToInchesX(float(dx)), y = Gesture_PixelsToInchesY(float(dy));
    return std::sqrt(x * x + y * y);
}

// Gives -1 for a kind out of range. Local subtypes equal the kind itself.
int32_t Gesture_SubtypeForKind(int32_t kind, bool global) {
    if (kind < 0 || kind >= GESTURE_KIND_COUNT) return -1;
    return global ? kind + kGlobalOffset : kind;
}

// The lock spans the comparison and the destruction, so the slot cannot change hands in between. A
// map whose serial no longer matches is left alone.
void GestureEvents_Clear() {
    DsLockGuard lock;
    for (GestureEvent& e : g_events)
        if (e.map != -1 && e.mapSerial != 0 && DsMap_Serial(e.map) == e.mapSerial) DsMap_Destroy(e.map);
    g_events.clear();
}

// Drops gestures in progress without posting their end events. A negative count makes the next
// update count the listeners anew.
void Gesture_Reset(int32_t listenerCount) {
    GestureEvents_Clear();
    g_recognizers.clear();
    g_tracks.clear();
    g_listenerCount = listenerCount;
}

int32_t GestureEvents_Count() { return int32_t(g_events.size()); }

// Fills the outputs just when the index is valid. The map stays owned by the queue and is gone
// after the next clearing.
bool GestureEvents_At(int32_t i, int32_t* kind, int32_t* map) {
    if (i < 0 || i >= GestureEvents_Count()) return false;
    *kind = g_events[size_t(i)].kind;
    *map = g_events[size_t(i)].map;
    return true;
}

void Gesture_Update() { Gesture_UpdateAt(Timing_GetTime()); }

// Takes the time in microseconds as a parameter, so a caller can drive the recognisers with a
// clock of its own.
void Gesture_UpdateAt(int64_t now) {
    if (g_listenerCount < 0) g_listenerCount = CountListeners();
    if (g_listenerCount <= 0) return;
    // Maps from the last update are destroyed here rather than after dispatch, which keeps them
    // readable between updates.
    GestureEvents_Clear();
    UpdateTracks(now);
    std::vector<Recognizer*> finished;
    // Recognisers appended during the walk are updated in the same walk.
    for (auto it = g_recognizers.begin(); it != g_recognizers.end(); ++it) {
        (*it)->Update(now);
        (*it)->lastUpdateTime = now;
        // Noted rather than erased, so that the walk goes on undisturbed; the removal comes after
        // the events have been dispatched.
        if ((*it)->state == -1) finished.push_back(it->get());
    }
    DispatchQueued();
    g_recognizers.remove_if(
        [&](const auto& r) { return std::find(finished.begin(), finished.end(), r.get()) != finished.end(); });
    // Starting comes after the removal, since a finished recogniser would still claim its device
    // or tracks. Touches go first, and the recognisers started here wait for the next update.
    StartTouchRecognizers(now);
    StartPinchRecognizers(now);
    StartRotateRecognizers(now);
}
