// Calls that rooms, instances, the frame and the main loop make up into the
// subsystems that land above the runtime (layers, collision, physics,
// graphics, audio, input, ...). One small table per domain: the owning
// subsystem fills its own table by field name when it starts, e.g.
//     g_PhysicsHooks.createBody = Physics_CreateBody;
// Each default says in one line what happens until that subsystem is there.
// Calls down the layers are direct calls and never go through these tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/MainLoop.h"

class CInstance;
class CScriptObject;
class CRoom;
struct CLayer;
struct CLayerElement;
struct RoomView;
struct SpriteAnimationInfo;
struct KeyboardFrameState;
struct RValue;
struct SavedLayer;
class BufferValueStream;
class CAsyncRequest;

// ---- room layers and layer effects ---------------------------------------------------
struct LayerHooks {
    // Builds a room resource's layers from the ROOM chunk's layer list
    // (listOffset 0: no list). Default: the room has no layers.
    void (*build)(CRoom* room, const uint8_t* fileStart, uint32_t listOffset);
    // Creates the "Sequence" layer and its elements for a room resource's
    // sequence list. Default: nothing is made.
    void (*buildSequenceLayer)(CRoom* room, const uint8_t* fileStart, uint32_t listOffset);
    // Copies the layers and elements of one room into another. Default: nothing.
    void (*copy)(CRoom* destination, const CRoom* source);
    // Drops every layer, element and layer map of a room (room reset). Default: nothing.
    void (*clear)(CRoom* room);
    // True when the room has a layer with that id. Default: no layer exists.
    bool (*exists)(CRoom* room, int32_t layerId);
    // Puts an instance on the layer with that id, or (layerId < 0) on the
    // first dynamic layer at trunc(depth), created when missing. The layer
    // code sets flag 0x400 and the instance's layer id (and its depth).
    // Default: the instance stays off any layer.
    void (*placeInstance)(CRoom* room, CInstance* instance, int32_t layerId);
    // Takes an instance off its layer. Default: clears the layer id and the
    // on-layer flags.
    void (*removeInstance)(CRoom* room, CInstance* instance);
    // Re-links an instance's layer element after an activation change. Default: nothing.
    void (*reinsertInstance)(CRoom* room, CInstance* instance);
    // Layer id of the instance element of a room with that instance id. Default: -1.
    int32_t (*layerOfInstanceElement)(CRoom* room, int32_t instanceId);
    // Creates (or finds) a layer by name for a carried instance. Default: -1 (none).
    int32_t (*layerForCarried)(CRoom* room, const char* name, int32_t depth);
    // Layer name of an instance's layer for the carry list (null: none or a
    // dynamic layer). Default: null.
    const char* (*carriedLayerName)(CRoom* room, CInstance* instance);
    // Unlinks the non-UI layers of a persistent room that ends. Default: nothing.
    void (*detach)(CRoom* room);
    // Per-frame scroll and animation of the room's layers. Default: nothing.
    void (*updateAnimations)(CRoom* room);
    // Depth change of an entry of the depth-dirty list (an instance or a
    // layer element), applied by the sub-tick. Default: nothing.
    void (*applyDepthChange)(CRoom* room, void* entry);
    // Layers made while no room ran join the room that starts. Default: nothing.
    void (*adoptPending)(CRoom* room);
    // Sub-tick: removals of layer elements queued during the phase. Default: nothing.
    void (*applyElementRemovals)();
    // The kind of a room's layer (1 room layer, 2 and 4 UI layers) and whether
    // the engine made it for a depth; false when the room has no such layer.
    // Default: false.
    bool (*find)(CRoom* room, int32_t layerId, int32_t* kind, bool* dynamic);
    // Checks a room record's layer list (at listOffset, its count and values
    // already inside the file) before any room is made: every layer record,
    // its type data and the lists and records they name lie inside the file;
    // false after refusing the load. Default: true (nothing is checked).
    bool (*checkList)(const uint8_t* fileStart, uint64_t fileLength, uint32_t listOffset);
};
extern LayerHooks g_LayerHooks;

// Layer effects ("room_start" / "room_end" methods, the effects phase).
struct LayerEffectHooks {
    void (*roomStart)();  // default: nothing
    void (*roomEnd)();    // default: nothing
    void (*init)();       // default: nothing
    void (*step)();       // the frame's effects phase; default: nothing
};
extern LayerEffectHooks g_LayerEffectHooks;

// ---- collision trees, bounding boxes and collision events -----------------------------
struct CollisionHooks {
    void (*markTreeDirty)(CInstance* instance);       // default: nothing
    void (*removeFromTree)(CInstance* instance);      // default: nothing
    void (*markCandidate)(CInstance* instance);       // default: nothing
    void (*computeBoundingBox)(CInstance* instance);  // default: the box is left as it is
    void (*resetTrees)(bool full);                    // default: nothing
    void (*clearTrees)();                             // default: nothing
    // The cached instance lists of the collision code went stale. Default: nothing.
    void (*instanceListsChanged)(bool active, bool deactivated);
    void (*outsideRoomEvents)();  // the frame's outside-room phase; default: no events
    void (*collisionEvents)();    // the frame's collision phase; default: no events
    // Whether the point (room, view or GUI coordinates of the instance's
    // collision space) touches the instance, per pixel where its mask
    // allows. Default: false.
    bool (*pointInInstance)(CInstance* instance, float x, float y);
};
extern CollisionHooks g_CollisionHooks;

// ---- physics ----------------------------------------------------------------------------
struct PhysicsHooks {
    void (*createBody)(CInstance* instance, CRoom* room);  // default: no body
    void (*destroyBody)(CInstance* instance);              // default: nothing
    void (*freeWorld)(CRoom* room);                        // default: nothing
    // The physics world of a room read from the file, with the header's game
    // speed (whole frames per second). Default: none (null).
    void* (*createWorld)(CRoom* room, int32_t gameSpeed);
    // A new world with the settings of a room copy's source world. Default: none (null).
    void* (*copyWorld)(const void* sourceWorld);
    // The room's world steps instead of instance motion; false when the room
    // has no world. Default: false.
    bool (*updateWorld)(int32_t speed, bool anyPath);
    // The physics builtin variables (phy_rotation ... phy_col_normal_y, in
    // their registration order 0..27) of an instance. Default: reads 0,
    // writes are accepted and dropped.
    bool (*getVariable)(CInstance* instance, int32_t variable, int32_t index, RValue* out);
    bool (*setVariable)(CInstance* instance, int32_t variable, int32_t index, const RValue* value);
};
extern PhysicsHooks g_PhysicsHooks;
// The physics builtin variables' numbers (their registration order) as the
// two tables above take them.
namespace PhysicsVar {
enum : int32_t {
    ROTATION,
    POSITION_X,
    POSITION_Y,
    ANGULAR_VELOCITY,
    LINEAR_VELOCITY_X,
    LINEAR_VELOCITY_Y,
    SPEED_X,
    SPEED_Y,
    ANGULAR_DAMPING,
    LINEAR_DAMPING,
    BULLET,
    FIXED_ROTATION,
    ACTIVE,
    MASS,
    INERTIA,
    COM_X,
    COM_Y,
    SPEED,
    DYNAMIC,
    KINEMATIC,
    SLEEPING,
    POSITION_XPREVIOUS,
    POSITION_YPREVIOUS,
    COLLISION_POINTS,
    COLLISION_X,
    COLLISION_Y,
    COL_NORMAL_X,
    COL_NORMAL_Y,
};
}  // namespace PhysicsVar

// ---- instance motion along paths and its arithmetic ----------------------------------------
struct MotionHooks {
    // The point at fraction t of a path's length and the path's speed
    // factor there (100 = normal); false when the id names no path.
    // Default: false (no paths).
    bool (*pathPosition)(int32_t path, float t, float* x, float* y, float* speed);
    // The length of a path; -1 when the id names no path. Default: -1.
    float (*pathLength)(int32_t path);
    // ds_grid_to_mp_grid: a motion-planning grid's cells from a ds_grid
    // (callable null: 0 free, else forbidden). Default: nothing.
    void (*mpGridFromDsGrid)(int32_t grid, int32_t dsGrid, const RValue* callable, CInstance* self, CInstance* other);
};
extern MotionHooks g_MotionHooks;

// ---- sprites ---------------------------------------------------------------------------------
struct SpriteHooks {
    // Animation facts of a sprite; false when the index names no sprite.
    // Default: false.
    bool (*animation)(int32_t sprite, SpriteAnimationInfo* out);
    void (*messageEvents)();  // the frame's sprite-message phase; default: no events
    // Unscaled size and origin of a sprite; false when the index names no
    // sprite. Default: false.
    bool (*size)(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin);
    // Draws the sprite of a visible instance that has no Draw event. Default:
    // nothing drawn.
    void (*drawInstance)(CInstance* instance);
    // A download that native code starts for a new sprite, as sprite_add
    // starts one for a URL: the new empty sprite (its index through
    // `sprite`) and the record the completion reads. Default: no sprite
    // (-1) and no record.
    void* (*downloadRecord)(int32_t* sprite, int32_t xorigin, int32_t yorigin, int32_t frames, int32_t flags);
    // The HTTP completion and free callbacks of such a download (the record
    // is the request's user data): the Image Loaded event's map and subtype,
    // the sprite filled from the data. Default: no map, no event; nothing freed.
    int32_t (*downloadLoaded)(CAsyncRequest* request, void* record, int32_t* outMap);
    void (*downloadFree)(CAsyncRequest* request);
};
extern SpriteHooks g_SpriteHooks;

// ---- skeletons ---------------------------------------------------------------------------------
struct SkeletonHooks {
    // The frame count of an instance whose sprite is a skeleton sprite (its
    // track-0 animation at the sprite's speed); below 0 for other sprites.
    // Default: -1.
    float (*imageNumber)(CInstance* instance);
    // Frees the instance's skeleton states. Default: nothing.
    void (*releaseInstance)(CInstance* instance);
    // Gives a copy of an instance the source's skeleton states (tracks,
    // skin, custom and slot attachments, mixes, the pose). Default: nothing.
    void (*copyInstance)(CInstance* copy, const CInstance* source);
};
extern SkeletonHooks g_SkeletonHooks;

// ---- sequences ---------------------------------------------------------------------------------
// A sprite's embedded sequence as plain data: its playback speed, its
// broadcast messages (key, text) in store order and the frame timing of its
// sprite-frames track (key, length, image index).
struct SpriteSequenceMessage {
    double frame = 0;
    std::string message;
};
struct SpriteSequenceFrame {
    double frame = 0, duration = 0;
    int32_t imageIndex = 0;
};
struct SpriteSequenceData {
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    bool hasMessageStore = false;  // the sequence has a message-event store
    bool hasTrack = false;         // ... and a first track
    std::vector<SpriteSequenceMessage> messages;
    std::vector<SpriteSequenceFrame> frames;
};
// What a sprite's embedded sequence is made from: the sprite's playback
// speed, frame count, origin and size, and the messages and frame timing
// read from a sprite definition (an empty timing list: one frame a key).
struct SpriteSequenceRequest {
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    int32_t frameCount = 0;
    float xorigin = 0, yorigin = 0, width = 0, height = 0;
    std::vector<SpriteSequenceMessage> messages;
    std::vector<SpriteSequenceFrame> frames;
};

struct SequenceHooks {
    void (*createRoomSequences)(CRoom* room);  // default: nothing
    // Sequence instances' step events (subtype 0 Step, 1 Begin, 2 End). Default: nothing.
    void (*instancesStep)(int32_t subtype);
    void (*update)();  // the frame's sequences phase; default: nothing
    // The image animation of an instance whose sprite a sequence drives (the
    // sequence raises Animation End itself); false when the sprite has no
    // sequence. Default: false.
    bool (*advanceSprite)(CInstance* instance);
    // A sequence element of a room starts (its instance is made) and stops
    // (removed, or its room ends). Default: nothing.
    void (*elementStart)(CRoom* room, CLayer* layer, CLayerElement* element);
    void (*elementStop)(CRoom* room, CLayerElement* element);
    // The data of a sprite's embedded sequence; false when the object is no
    // sequence. Default: false.
    bool (*describeSpriteSequence)(CScriptObject* sequence, SpriteSequenceData* out);
    // A new sequence for a sprite, pinned in the collector's root set; null
    // when none can be made. Default: null.
    CScriptObject* (*makeSpriteSequence)(const SpriteSequenceRequest& request);
    // The number of slots of the sequence table. Default: 0.
    int32_t (*count)();
    // The width and height stored with a sequence (unscaled); false when the
    // slot holds none. Default: false.
    bool (*size)(int32_t sequence, float* width, float* height);
};
extern SequenceHooks g_SequenceHooks;

// ---- cameras and views ------------------------------------------------------------------------------
struct CameraHooks {
    void (*roomStart)(CRoom* room);  // refresh views and cameras; default: nothing
    void (*roomEnd)(CRoom* room);    // destroy the room's cameras; default: nothing
    // A camera for a view read from the ROOM chunk: the view rectangle,
    // speeds, borders, angle 0 and the followed object as target, looking at
    // the view's centre. Returns its id. Default: -1 (none).
    int32_t (*createViewCamera)(const RoomView& view);
    // A room-copy camera made from an existing camera (its keep flag taken
    // over). Default: -1 (no camera has that id).
    int32_t (*copyViewCamera)(int32_t sourceCameraId);
    // The ROOM chunk is read: cameras made from now on never take the slots
    // of the resources' view cameras. Default: nothing.
    void (*roomCamerasLoaded)();
    // A window position in room coordinates through the views. Default: the
    // window position unchanged.
    void (*windowToRoom)(float windowX, float windowY, int32_t* roomX, int32_t* roomY);
    // A window position in view space (collision space 1): the room position
    // through the views minus the view position of the camera of the view
    // under it; with no such view, the room position the views give without
    // their cameras. Default: the window position unchanged.
    void (*windowToViewSpace)(float windowX, float windowY, float* x, float* y);
    // Whether a camera that is not 2D is active (tiled entries then draw
    // once). Default: false (no camera).
    bool (*is3D)();
    // The room size a perspective view covers. Default: the running room's
    // size, 1 x 1 without a room.
    void (*roomSize)(float* width, float* height);
    // The corners of a camera's view in room coordinates (its inverse
    // view-projection applied to the clip-space corners (-1, 1), (1, 1),
    // (1, -1), (-1, -1)), brought up to date first. False when the id names
    // no camera. Default: false.
    bool (*viewQuad)(int32_t cameraId, float corners[4][2]);
    // The view width and height of a camera; false when the id names no
    // camera. Default: false.
    bool (*viewSize)(int32_t cameraId, float* width, float* height);
};
extern CameraHooks g_CameraHooks;

struct CLayerElement;

// ---- particles ----------------------------------------------------------------------------------------
struct ParticleHooks {
    void (*roomStart)(CRoom* room);  // attach systems, clear effect systems; default: nothing
    void (*roomEnd)(CRoom* room);    // detach systems; default: nothing
    void (*update)();                // the frame's particles phase; default: nothing
    void (*applyDepths)();           // sub-tick: system depth changes; default: nothing
    void (*drawRoom)();              // the room's particle elements, deepest first; default: nothing
    // A room-data particle element starts: makes its asset's system when it
    // has none. Default: nothing.
    void (*elementStart)(CLayerElement* element);
};
extern ParticleHooks g_ParticleHooks;

// ---- window ---------------------------------------------------------------------------------------------
struct WindowHooks {
    void (*fitToRoom)(CRoom* room);  // default: nothing
    // True when the game pauses because its window is inactive. Default: false.
    bool (*pausedWhileInactive)();
    // Wallpaper mode: the window is fully covered. Default: false.
    bool (*occluded)();
    void (*wallpaperLink)();  // the frame's wallpaper phase; default: nothing
};
extern WindowHooks g_WindowHooks;

// ---- input --------------------------------------------------------------------------------------------------
// The input state that the mouse and keyboard variables read and write.
struct InputVariables {
    int32_t mouseButton = 0;
    int32_t mouseLastButton = 0;
    int32_t key = 0;
    int32_t lastKey = 0;
    int32_t lastChar = 0;
    // Typed text: up to 1024 code points and a terminating zero.
    uint32_t text[1025] = {};
    int32_t textLength = 0;
};

struct InputHooks {
    void (*clearAll)();           // every key and button state (game start); default: nothing
    void (*deleteVirtualKeys)();  // room end; default: nothing
    // Restart: posts the "gamepad discovered" system event for every
    // connected pad. Default: nothing.
    void (*gamepadsRediscovered)();
    void (*update)();  // start of the frame; default: nothing
    // Fills the frame's keyboard state; false: no keyboard input this frame.
    // Default: false.
    bool (*keyboardState)(KeyboardFrameState* out);
    // Runs the keyboard event (type, key) on the instances. Default: nothing.
    void (*dispatchKeyboardEvent)(int32_t type, int32_t key);
    void (*legacyJoystickEvents)();  // default: no events
    void (*mouseEvents)();           // default: no events
    void (*drawVirtualKeys)();       // default: nothing
    // The mouse position in the window. Default: (0, 0).
    void (*mouseWindowPosition)(float* x, float* y);
    // The mouse movement of the frame in window pixels. Default: (0, 0).
    void (*mouseDelta)(int32_t* x, int32_t* y);
    // The mouse lock was switched: a locked mouse reports no movement for
    // the next frames. Default: nothing.
    void (*mouseLockChanged)();
    // The input state behind the mouse and keyboard builtin variables.
    // Default: a state of the runtime's own that only the variables change.
    struct InputVariables* (*variables)();
    // keyboard_lastkey, keyboard_lastchar or keyboard_string was written: the
    // window-message copy takes the new values. Default: nothing.
    void (*variablesWritten)();
};
extern InputHooks g_InputHooks;

// ---- UI layers ------------------------------------------------------------------------------------------------
struct UIHooks {
    void (*layoutLayers)();   // once per run; default: nothing
    void (*destroyLayers)();  // game end; default: nothing
    void (*reloadLayers)();   // rebuild from the game file (restart); default: nothing
    // A layout pass of the UI layers of one draw pass (mode 4 the GUI pass,
    // 2 a view) over the rectangle (left, top, right, bottom); default: nothing.
    void (*layoutPass)(float left, float top, float right, float bottom, int32_t mode);
    // True when a room layer belongs to a UI layer of the game file; default: false.
    bool (*layerHasRecord)(const CLayer* layer);
    // The root flexpanel node of the UI layer of that name; default: undefined.
    RValue (*layerFlexpanelNode)(const char* name);
};
extern UIHooks g_UIHooks;

// ---- graphics device, render state and drawing ------------------------------------------------------------------
struct GraphicsHooks {
    // Re-establishes the GPU state stack (pop, then push) at game start. Default: nothing.
    void (*renderStateReestablish)();
    void (*renderStateFlush)();  // start of the frame; default: nothing
    // Game end clean-up of the drawing, audio and effects state. Default: nothing.
    void (*gameEndCleanup)();
    void (*textureLoadUpdate)();  // default: nothing
    void (*drawFrame)();          // the draw half of the frame; default: nothing drawn
    void (*videoUpdate)();        // default: nothing
    void (*displayReset)();       // pending display reset countdown step; default: nothing
    void (*beginFrame)();         // default: nothing
    // Presents (when asked) and returns the present time (µs of the main
    // loop's time base). Default: the time base's now.
    int64_t (*endFrame)(bool present);
    void (*vectorCacheUpkeep)(int64_t frameNumber);  // default: nothing
    // Presentation statistics (timing method 3). Default: false (unavailable).
    bool (*frameStatistics)(uint32_t* presentCount, int64_t* syncTime);
    int64_t (*performanceFrequency)();  // default: 0 (unknown)
    int32_t (*currentView)();           // the view being drawn; default: 0
    int32_t (*applicationSurface)();    // default: -1 (none)
    int32_t (*multisampleCounts)();     // display_aa bits (2, 4, 8 ...); default: 0
    float (*framesPerSecondReal)();     // fps_real; default: 0
    // The window-to-GUI matrix (16 floats, column-major). Default: identity.
    void (*guiMatrix)(float* m);
    // The GUI rectangle (left, top, right, bottom) the GUI pass draws over.
    // Default: 0, 0, 0, 0.
    void (*guiRect)(float* rect);
    // The x and y offsets display_set_gui_maximise was given, 0 for one it
    // was not given. Default: 0, 0.
    void (*guiOffset)(float* x, float* y);
    // The width and height of a surface; false when the id names no
    // existing surface. Default: false.
    bool (*surfaceSize)(int32_t surfaceId, float* width, float* height);
};
extern GraphicsHooks g_GraphicsHooks;

// ---- debug overlay and profiler --------------------------------------------------------------------------------------
struct OverlayHooks {
    void (*beginFrame)();                                    // default: nothing
    void (*markerBegin)(const char* name, uint32_t colour);  // default: nothing
    void (*markerEnd)();                                     // default: nothing
    bool (*usesKeyboard)();                                  // the overlay takes the keyboard; default: false
    bool (*usesMouse)();                                     // the overlay takes the mouse; default: false
    void (*sceneBegin)();  // a scene begins: the overlay's frame starts afresh; default: nothing
    void (*sceneEnd)();    // a scene ends: the overlay draws over it; default: nothing
    // The graphics device was made: the overlay loads its texture and starts
    // its frame state afresh; default: nothing.
    void (*deviceStarted)();
};
extern OverlayHooks g_OverlayHooks;

// Engine sections of the frame that the profiler times (sample kind 6).
constexpr int32_t PROFILE_KIND_SECTION = 6;
constexpr int32_t PROFILE_SECTION_HANDLE_COLLISION = 0;      // the collision events pass
constexpr int32_t PROFILE_SECTION_COLLISION_INSTANCE = 1;    // one instance-against-instance test
constexpr int32_t PROFILE_SECTION_COMPUTE_BBOX = 2;          // a bounding box computed
constexpr int32_t PROFILE_SECTION_PRECISE_COLLISION = 3;     // a precise (mask or tile) test
constexpr int32_t PROFILE_SECTION_HANDLE_STEP = 4;           // a step event dispatch
constexpr int32_t PROFILE_SECTION_INSTANCE_MOVEMENT = 5;     // the motion of all instances
constexpr int32_t PROFILE_SECTION_PHYSICS_WORLD_UPDATE = 6;  // the physics world's frame update
constexpr int32_t PROFILE_SECTION_UPDATE_ACTIVE_LISTS = 7;   // the sub-step after each phase
constexpr int32_t PROFILE_SECTION_HANDLE_ALARM = 8;          // alarms
constexpr int32_t PROFILE_SECTION_HANDLE_MOUSE = 9;          // mouse event dispatch
constexpr int32_t PROFILE_SECTION_HANDLE_OTHER = 10;         // outside-room and boundary events
constexpr int32_t PROFILE_SECTION_PARTICLES_UPDATE = 11;     // particle systems in the frame update
constexpr int32_t PROFILE_SECTION_DRAW_FRAME = 12;           // the frame's drawing
constexpr int32_t PROFILE_SECTION_DRAW_ROOM = 13;            // the room's drawing
constexpr int32_t PROFILE_SECTION_DRAW_SPRITE = 15;          // a sprite drawn with its transform
constexpr int32_t PROFILE_SECTION_DRAW_SPRITE_SIMPLE = 16;   // a sprite drawn unscaled
constexpr int32_t PROFILE_SECTION_ROOM_SPEED_SYNC = 20;      // the main loop's frame pacing
constexpr int32_t PROFILE_SECTION_DO_A_STEP = 21;
constexpr int32_t PROFILE_SECTION_START_FRAME = 25;  // the start of a drawn frame
constexpr int32_t PROFILE_SECTION_END_FRAME = 26;    // the end of a drawn frame
struct ProfilerHooks {
    void (*beginFrame)();  // default: nothing
    void (*endFrame)();    // default: nothing
    // A timed section opens and closes (kind, id); default: nothing.
    void (*sampleBegin)(int32_t kind, int32_t id);
    void (*sampleEnd)();
    void (*markerBegin)(const char* name, uint32_t colour);  // timing markers; default: nothing
    void (*markerEnd)();                                     // default: nothing
};
extern ProfilerHooks g_ProfilerHooks;

// An engine section's sample for the scope, closed on every way out; while
// the profiler does not time the frame, one test of a flag and no hook call.
class ProfileSection {
public:
    explicit ProfileSection(int32_t id) : m_on(g_MainLoopSettings.profiling) {
        if (m_on) [[unlikely]]
            g_ProfilerHooks.sampleBegin(PROFILE_KIND_SECTION, id);
    }
    ~ProfileSection() {
        if (m_on) [[unlikely]]
            g_ProfilerHooks.sampleEnd();
    }
    ProfileSection(const ProfileSection&) = delete;
    ProfileSection& operator=(const ProfileSection&) = delete;

private:
    bool m_on;
};

// ---- audio -----------------------------------------------------------------------------------------------------------------
struct AudioHooks {
    void (*init)();        // first step of preparing a loaded game; default: nothing
    void (*gameLoaded)();  // once when a game run starts; default: nothing
    void (*endRun)();      // a game run ends: every sound stops at once; default: nothing
    void (*quit)();        // before a game's data is freed; default: nothing
    void (*tick)();        // once per main-loop pass; default: nothing
    void (*subTick)();     // after each update phase; default: nothing
    // The main audio bus as a struct value. Default: undefined.
    void (*mainBus)(RValue* out);
};
extern AudioHooks g_AudioHooks;

// ---- extensions ------------------------------------------------------------------------------------------------------------------
struct ExtensionHooks {
    // Init / final functions of the extension packages; false when they
    // failed. Default: true (nothing to run).
    bool (*init)();
    bool (*final)();
};
extern ExtensionHooks g_ExtensionHooks;

// ---- timelines ------------------------------------------------------------------------------------------------------------------------
struct TimelineHooks {
    void (*stepAll)();  // the frame's timeline phase; default: nothing
};
extern TimelineHooks g_TimelineHooks;

// ---- network, jobs, saved games -------------------------------------------------------------------------------------------------------
struct NetworkHooks {
    void (*update)();  // default: nothing
};
extern NetworkHooks g_NetworkHooks;

struct SaveLoadHooks {
    // The camera slots of a game save. Defaults: no camera slots are written;
    // a load reads the slots and skips each camera record, keeping nothing.
    void (*saveCameras)(BufferValueStream& stream);
    // Reads without applying (false: the records are not valid).
    bool (*parseCameras)(BufferValueStream& stream, void** parsed);
    // Destroys every camera, then makes the parsed ones. Default: nothing.
    void (*applyCameras)(void* parsed);
    void (*freeCameras)(void* parsed);  // default: nothing
    // The virtual keys of a game save. Defaults: a count of 0 is written, and
    // only a count of 0 is read.
    void (*saveVirtualKeys)(BufferValueStream& stream);
    bool (*parseVirtualKeys)(BufferValueStream& stream, void** parsed);
    void (*applyVirtualKeys)(void* parsed);  // default: nothing
    void (*freeVirtualKeys)(void* parsed);   // default: nothing
    // A room's layer records. Defaults: a layer count of 0 is written; parsed
    // layers are not rebuilt.
    void (*saveLayers)(CRoom* room, BufferValueStream& stream);
    void (*restoreLayers)(CRoom* room, const SavedLayer* layers, int32_t count);
};
extern SaveLoadHooks g_SaveLoadHooks;

// ---- editor debugger ---------------------------------------------------------------------------------------------------------------------
struct DebuggerHooks {
    // Queues a message of a kind for the editor's debugger (only called when
    // the game header allows the debugger). Default: dropped.
    void (*message)(int32_t kind, const char* text);
    // A debugger restart finished: the breakpoints are armed again. Default: nothing.
    void (*rearmBreakpoints)();
    void (*tick)();  // one service step per main-loop pass; default: nothing
};
extern DebuggerHooks g_DebuggerHooks;

// ---- process ---------------------------------------------------------------------------------------------------------------
// (The sleeps and the system timer period are the platform's own calls,
// platform/Timing.h, which the runtime makes itself.)
struct PlatformHooks {
    // Starts the program again in the working directory with the launch
    // parameters and asks this process to stop (game_change). Default: nothing.
    void (*gameChange)(const char* workingDirectory, const char* parameters);
    // game_change asked for a new process. Default: false.
    bool (*relaunchRequested)();
};
extern PlatformHooks g_PlatformHooks;

// Restores the defaults of every table above (tests).
void SubsystemHooks_Reset();
