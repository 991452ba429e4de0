/*
 * Holds the live hook tables through which the runtime calls up into its subsystems, together with
 * a constant default for each. A live table starts as a copy of its default, a subsystem then
 * overwrites single fields, and SubsystemHooks_Reset copies the defaults back. Every field has a
 * function, so callers need no null test; they get a neutral answer such as false, -1 or an empty
 * action instead. The defaults keep almost no state: only the input variables live here, and a few
 * answers are read from the current room or the main loop's clock.
 */
#include "runtime/SubsystemHooks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/RValue.h"
#include "runtime/AudioHooks.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/DebuggerHooks.h"
#include "runtime/ExtensionHooks.h"
#include "runtime/GameSave.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/MainLoop.h"
#include "runtime/MotionHooks.h"
#include "runtime/NetworkHooks.h"
#include "runtime/OverlayHooks.h"
#include "runtime/ParticleHooks.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/PlatformHooks.h"
#include "runtime/ProfilerHooks.h"
#include "runtime/Room.h"
#include "runtime/SaveLoadHooks.h"
#include "runtime/SequenceHooks.h"
#include "runtime/SkeletonHooks.h"
#include "runtime/SpriteHooks.h"
#include "runtime/UIHooks.h"
#include "runtime/WindowHooks.h"
#include "vm/VMServices.h"

namespace {

// Shared "nothing happens" defaults, by signature.
void Nothing() {}
void NothingRoom(CRoom*) {}
void NothingInstance(CInstance*) {}
void NothingInt(int32_t) {}
// For questions where false means that the feature is absent or idle; hooks that report success
// use Succeed, since false there would signal a failure.
bool Never() { return false; }
bool Succeed() { return true; }
void NothingMarker(const char*, uint32_t) {}

// Does real work even without a layer subsystem: an instance may still carry a layer id and flags,
// and these must not outlive its removal. Other flag bits are kept.
void ForgetLayer(CRoom*, CInstance* instance) {
    instance->layer = -1;
    instance->flags &= ~(INSTFLAG_ON_LAYER | INSTFLAG_UI_LAYER | INSTFLAG_SPACE2);
}

bool ReadNoPhysics(CInstance*, int32_t, int32_t, RValue* out) {
    // The old value is released before it is overwritten, so whatever it held is not leaked. This
    // means out must already hold a valid RValue.
    RValue_Free(out);
    *out = RValue_MakeReal(0);
    // True reports the variable as handled, so a script reads 0 rather than meeting a failed read.
    return true;
}

// The casts drop the fraction toward zero: 12.9 becomes 12 and -0.5 becomes 0. Both positions must
// fit an int32_t.
void WindowPositionUnchanged(float x, float y, int32_t* roomX, int32_t* roomY) {
    *roomX = static_cast<int32_t>(x);
    *roomY = static_cast<int32_t>(y);
}

void WindowPointUnchanged(float x, float y, float* outX, float* outY) {
    *outX = x;
    *outY = y;
}

// Looks at g_CurrentRoom on each call, so it follows room changes. Without a room it answers 1
// rather than 0, which keeps a division by the size defined.
void RunningRoomSize(float* width, float* height) {
    *width = g_CurrentRoom ? float(g_CurrentRoom->width) : 1.0f;
    *height = g_CurrentRoom ? float(g_CurrentRoom->height) : 1.0f;
}

// Returns the same object on every call, so values written by one caller are seen by the next.
// SubsystemHooks_Reset restores the pointer to this function but does not clear the state.
InputVariables* OwnInputVariables() {
    static InputVariables state;
    return &state;
}

void IdentityMatrix(float* m) {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so the result is the same in row
    // or column order.
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Designated initialisers must follow the order of the struct's fields, and a field left out would
// be a null pointer that callers invoke unchecked. A new hook therefore needs a default here as
// well. The same holds for each table below.
constexpr LayerHooks kLayers = {
    .build = [](CRoom*, const uint8_t*, uint32_t) {},
    .buildSequenceLayer = [](CRoom*, const uint8_t*, uint32_t) {},
    .copy = [](CRoom*, const CRoom*) {},
    .clear = NothingRoom,
    .exists = [](CRoom*, int32_t) { return false; },
    .placeInstance = [](CRoom*, CInstance*, int32_t) {},
    .removeInstance = ForgetLayer,
    .reinsertInstance = [](CRoom*, CInstance*) {},
    .layerOfInstanceElement = [](CRoom*, int32_t) { return int32_t{-1}; },
    .layerForCarried = [](CRoom*, const char*, int32_t) { return int32_t{-1}; },
    .carriedLayerName = [](CRoom*, CInstance*) -> const char* { return nullptr; },
    .detach = NothingRoom,
    .updateAnimations = NothingRoom,
    .applyDepthChange = [](CRoom*, void*) {},
    .adoptPending = NothingRoom,
    .applyElementRemovals = Nothing,
    .find = [](CRoom*, int32_t, int32_t*, bool*) { return false; },
    .checkList = [](const uint8_t*, uint64_t, uint32_t) { return true; },
};

constexpr LayerEffectHooks kLayerEffects = {.roomStart = Nothing, .roomEnd = Nothing, .init = Nothing, .step = Nothing};

// With computeBoundingBox doing nothing, an instance keeps whatever box it had, so code that reads
// the box cannot take the call as proof that it is current.
constexpr CollisionHooks kCollision = {
    .markTreeDirty = NothingInstance,
    .removeFromTree = NothingInstance,
    .markCandidate = NothingInstance,
    .computeBoundingBox = NothingInstance,
    .resetTrees = [](bool) {},
    .clearTrees = Nothing,
    .instanceListsChanged = [](bool, bool) {},
    .outsideRoomEvents = Nothing,
    .collisionEvents = Nothing,
    .pointInInstance = [](CInstance*, float, float) { return false; },
};

// createWorld and copyWorld give null and updateWorld gives false, which agree with each other: no
// room has a world, so ordinary instance motion runs.
constexpr PhysicsHooks kPhysics = {
    .createBody = [](CInstance*, CRoom*) {},
    .destroyBody = NothingInstance,
    .freeWorld = NothingRoom,
    .createWorld = [](CRoom*, int32_t) -> void* { return nullptr; },
    .copyWorld = [](const void*) -> void* { return nullptr; },
    .updateWorld = [](int32_t, bool) { return false; },
    .getVariable = ReadNoPhysics,
    .setVariable = [](CInstance*, int32_t, int32_t, const RValue*) { return true; },
};

// A missing path has length -1, which stays distinct from a real path of length 0. pathPosition
// leaves its outputs unwritten, so callers must test the result first.
constexpr MotionHooks kMotion = {
    .pathPosition = [](int32_t, float, float*, float*, float*) { return false; },
    .pathLength = [](int32_t) { return -1.0f; },
    .mpGridFromDsGrid = [](int32_t, int32_t, const RValue*, CInstance*, CInstance*) {},
};

// animation and size return false without touching their outputs; a caller that ignores the result
// reads whatever its variables held before.
constexpr SpriteHooks kSprites = {
    .animation = [](int32_t, SpriteAnimationInfo*) { return false; },
    .messageEvents = Nothing,
    .size = [](int32_t, float*, float*, float*, float*) { return false; },
    .drawInstance = [](CInstance*) {},
    .downloadRecord = [](int32_t* sprite, int32_t, int32_t, int32_t, int32_t) -> void* {
        // The index is set to -1 even though null is returned, so a caller that looks only at the
        // sprite also sees that none was made. A null pointer is accepted here and in
        // downloadLoaded.
        if (sprite) *sprite = -1;
        return nullptr;
    },
    .downloadLoaded =
        [](CAsyncRequest*, void*, int32_t* outMap) {
            if (outMap) *outMap = -1;
            return int32_t(-1);
        },
    .downloadFree = [](CAsyncRequest*) {},
};

// imageNumber must be below 0 to say that the sprite is no skeleton; 0 would pass for a skeleton's
// frame count.
constexpr SkeletonHooks kSkeletons = {
    .imageNumber = [](CInstance*) { return -1.0f; },
    .releaseInstance = [](CInstance*) {},
    .copyInstance = [](CInstance*, const CInstance*) {},
};

// A count of 0 makes a loop over the sequence slots end at once, in step with size, which finds no
// sequence in any slot.
constexpr SequenceHooks kSequences = {
    .createRoomSequences = NothingRoom,
    .instancesStep = NothingInt,
    .update = Nothing,
    .advanceSprite = [](CInstance*) { return false; },
    .elementStart = [](CRoom*, CLayer*, CLayerElement*) {},
    .elementStop = [](CRoom*, CLayerElement*) {},
    .describeSpriteSequence = [](CScriptObject*, SpriteSequenceData*) { return false; },
    .makeSpriteSequence = [](const SpriteSequenceRequest&) -> CScriptObject* { return nullptr; },
    .count = [] { return int32_t{0}; },
    .size = [](int32_t, float*, float*) { return false; },
};

// Ids of -1 mean no camera, and the window conversions pass positions through, so without cameras
// window and room coordinates coincide.
constexpr CameraHooks kCameras = {
    .roomStart = NothingRoom,
    .roomEnd = NothingRoom,
    .createViewCamera = [](const RoomView&) { return int32_t{-1}; },
    .copyViewCamera = [](int32_t) { return int32_t{-1}; },
    .roomCamerasLoaded = Nothing,
    .windowToRoom = WindowPositionUnchanged,
    .windowToViewSpace = WindowPointUnchanged,
    .is3D = Never,
    .roomSize = RunningRoomSize,
    .viewQuad = [](int32_t, float (*)[2]) { return false; },
    .viewSize = [](int32_t, float*, float*) { return false; },
};

constexpr ParticleHooks kParticles = {.roomStart = NothingRoom,
                                      .roomEnd = NothingRoom,
                                      .update = Nothing,
                                      .applyDepths = Nothing,
                                      .drawRoom = Nothing,
                                      .elementStart = [](CLayerElement*) {}};

constexpr WindowHooks kWindow = {
    .fitToRoom = NothingRoom, .pausedWhileInactive = Never, .occluded = Never, .wallpaperLink = Nothing};

// keyboardState returns false and leaves the frame state unfilled. The two mouse hooks write
// through both pointers, so neither may be null.
constexpr InputHooks kInput = {
    .clearAll = Nothing,
    .deleteVirtualKeys = Nothing,
    .gamepadsRediscovered = Nothing,
    .update = Nothing,
    .keyboardState = [](KeyboardFrameState*) { return false; },
    .dispatchKeyboardEvent = [](int32_t, int32_t) {},
    .legacyJoystickEvents = Nothing,
    .mouseEvents = Nothing,
    .drawVirtualKeys = Nothing,
    .mouseWindowPosition = [](float* x, float* y) { *x = *y = 0; },
    .mouseDelta = [](int32_t* x, int32_t* y) { *x = *y = 0; },
    .mouseLockChanged = Nothing,
    .variables = OwnInputVariables,
    .variablesWritten = Nothing,
};

constexpr UIHooks kUI = {
    .layoutLayers = Nothing,
    .destroyLayers = Nothing,
    .reloadLayers = Nothing,
    .layoutPass = [](float, float, float, float, int32_t) {},
    .layerHasRecord = [](const CLayer*) { return false; },
    .layerFlexpanelNode = [](const char*) { return RValue_MakeUndefined(); },
};

// endFrame still has to return a time, as it reports when the frame was presented; it asks
// g_MainLoopHooks, which SubsystemHooks_Reset does not touch. performanceFrequency answers 0 for
// unknown, so test it before dividing.
constexpr GraphicsHooks kGraphics = {
    .renderStateReestablish = Nothing,
    .renderStateFlush = Nothing,
    .gameEndCleanup = Nothing,
    .textureLoadUpdate = Nothing,
    .drawFrame = Nothing,
    .videoUpdate = Nothing,
    .displayReset = Nothing,
    .beginFrame = Nothing,
    .endFrame = [](bool) { return g_MainLoopHooks.now(); },
    .vectorCacheUpkeep = [](int64_t) {},
    .frameStatistics = [](uint32_t*, int64_t*) { return false; },
    .performanceFrequency = [] { return int64_t{0}; },
    .currentView = [] { return int32_t{0}; },
    .applicationSurface = [] { return int32_t{-1}; },
    .multisampleCounts = [] { return int32_t{0}; },
    .framesPerSecondReal = [] { return 0.0f; },
    .guiMatrix = IdentityMatrix,
    .guiRect = [](float* r) { r[0] = r[1] = r[2] = r[3] = 0; },
    .guiOffset = [](float* x, float* y) { *x = *y = 0; },
    .surfaceSize = [](int32_t, float*, float*) { return false; },
};

constexpr OverlayHooks kOverlay = {.beginFrame = Nothing,
                                   .markerBegin = NothingMarker,
                                   .markerEnd = Nothing,
                                   .usesKeyboard = Never,
                                   .usesMouse = Never,
                                   .sceneBegin = Nothing,
                                   .sceneEnd = Nothing,
                                   .deviceStarted = Nothing};

// ProfileSection looks up this table again when its scope closes. Replacing the table while a
// section is open would hand the new sampleEnd a section it never saw begin.
constexpr ProfilerHooks kProfiler = {.beginFrame = Nothing,
                                     .endFrame = Nothing,
                                     .sampleBegin = [](int32_t, int32_t) {},
                                     .sampleEnd = Nothing,
                                     .markerBegin = NothingMarker,
                                     .markerEnd = Nothing};

constexpr AudioHooks kAudio = {
    .init = Nothing,
    .gameLoaded = Nothing,
    .endRun = Nothing,
    .quit = Nothing,
    .tick = Nothing,
    .subTick = Nothing,
    .mainBus = [](RValue* out) { *out = RValue_MakeUndefined(); },
};

constexpr ExtensionHooks kExtensions = {.init = Succeed, .final = Succeed};

constexpr NetworkHooks kNetwork = {.update = Nothing};
// The save and parse hooks of one kind must agree on the stream's layout, and apply and free
// receive the untyped pointer that parse produced. Replace the four together. saveLayers needs a
// lambda only to drop the room argument.
constexpr SaveLoadHooks kSaveLoad = {
    .saveCameras = GameSave_WriteNoSlots,
    .parseCameras = GameSave_SkipCameras,
    .applyCameras = [](void*) {},
    .freeCameras = [](void*) {},
    .saveVirtualKeys = GameSave_WriteNoSlots,
    .parseVirtualKeys = GameSave_ReadNoVirtualKeys,
    .applyVirtualKeys = [](void*) {},
    .freeVirtualKeys = [](void*) {},
    .saveLayers = [](CRoom*, BufferValueStream& stream) { GameSave_WriteNoSlots(stream); },
    .restoreLayers = [](CRoom*, const SavedLayer*, int32_t) {},
};

constexpr DebuggerHooks kDebugger = {
    .message = [](int32_t, const char*) {}, .rearmBreakpoints = Nothing, .tick = Nothing};

// The two defaults match: gameChange starts nothing, and relaunchRequested reports that nothing
// was asked for.
constexpr PlatformHooks kPlatform = {
    .gameChange = [](const char*, const char*) {},
    .relaunchRequested = Never,
};

}  // namespace

// The defaults are constexpr, so these tables are filled before any dynamic initialiser runs, and
// a subsystem may set its fields from one without being overwritten later.
LayerHooks g_LayerHooks = kLayers;
LayerEffectHooks g_LayerEffectHooks = kLayerEffects;
CollisionHooks g_CollisionHooks = kCollision;
PhysicsHooks g_PhysicsHooks = kPhysics;
MotionHooks g_MotionHooks = kMotion;
SpriteHooks g_SpriteHooks = kSprites;
SkeletonHooks g_SkeletonHooks = kSkeletons;
SequenceHooks g_SequenceHooks = kSequences;
CameraHooks g_CameraHooks = kCameras;
ParticleHooks g_ParticleHooks = kParticles;
WindowHooks g_WindowHooks = kWindow;
InputHooks g_InputHooks = kInput;
UIHooks g_UIHooks = kUI;
GraphicsHooks g_GraphicsHooks = kGraphics;
OverlayHooks g_OverlayHooks = kOverlay;
ProfilerHooks g_ProfilerHooks = kProfiler;
AudioHooks g_AudioHooks = kAudio;
ExtensionHooks g_ExtensionHooks = kExtensions;
NetworkHooks g_NetworkHooks = kNetwork;
SaveLoadHooks g_SaveLoadHooks = kSaveLoad;
DebuggerHooks g_DebuggerHooks = kDebugger;
PlatformHooks g_PlatformHooks = kPlatform;

// Replaces whole tables, so every field a subsystem installed is lost and has to be set again. It
// calls no hook, so nothing is shut down or freed first. A table added above needs a line here
// too, or its hooks would carry over from one test to the next.
void SubsystemHooks_Reset() {
    g_LayerHooks = kLayers;
    g_LayerEffectHooks = kLayerEffects;
    g_CollisionHooks = kCollision;
    g_PhysicsHooks = kPhysics;
    g_MotionHooks = kMotion;
    g_SpriteHooks = kSprites;
    g_SkeletonHooks = kSkeletons;
    g_SequenceHooks = kSequences;
    g_CameraHooks = kCameras;
    g_ParticleHooks = kParticles;
    g_WindowHooks = kWindow;
    g_InputHooks = kInput;
    g_UIHooks = kUI;
    g_GraphicsHooks = kGraphics;
    g_OverlayHooks = kOverlay;
    g_ProfilerHooks = kProfiler;
    g_AudioHooks = kAudio;
    g_ExtensionHooks = kExtensions;
    g_NetworkHooks = kNetwork;
    g_SaveLoadHooks = kSaveLoad;
    g_DebuggerHooks = kDebugger;
    g_PlatformHooks = kPlatform;
}
