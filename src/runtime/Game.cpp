/*
 * Takes the game from room to room and through its start, restart and end. Requests only write a
 * room index or a special code to g_PendingRoom; Game_ProcessRoomChange acts on it later. A switch
 * runs Room_End, which gathers the instances that move on into g_carried, and then Room_Start,
 * which sets up the next room and puts them into it. Run_Start and Run_End wrap this for a whole
 * run and are called back to back for a restart. Runtime_Init connects the runtime to the vm and
 * the collector, and Runtime_Shutdown lets go of everything held here.
 */
#include "runtime/Game.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/GCFreeWorker.h"
#include "core/GarbageCollector.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "platform/Window.h"
#include "runtime/Async.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/DebuggerHooks.h"
#include "runtime/Deferred.h"
#include "runtime/Events.h"
#include "runtime/ExtensionHooks.h"
#include "runtime/GameRun.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/MainLoop.h"
#include "runtime/ObjectTypes.h"
#include "runtime/ParticleHooks.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"
#include "runtime/RuntimeLog.h"
#include "runtime/SequenceHooks.h"
#include "runtime/TimeSource.h"
#include "runtime/UIHooks.h"
#include "runtime/WindowHooks.h"
#include "vm/Error.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"

GameState g_Game;
int32_t g_RoomIndexBuiltin = -1;

namespace {

// Owns layerName, a copy from String_Duplicate. Copying an entry copies just the pointer, so when
// entries move between lists exactly one list may free it.
struct CarriedEntry {
    CInstance* instance;
    char* layerName;  // null: none or a dynamic layer
};

std::vector<CarriedEntry> g_carried;
// Made by Room_Start when there is none and dropped by Room_End; while it exists it is registered
// with InstanceRoots.
CInstance* g_internalInstance = nullptr;
// Scope structs of the room creation code that is running.
std::vector<CScriptObject*> g_creationScopes;

}  // namespace

// Marks what the runtime holds outside the reach of scripts. An object kept in a new global or
// queue has to be marked here as well, or the collector may take it for garbage.
void Runtime_MarkRoots() {
    InstanceRoots_ForEach([](CInstance* instance) { GC_MarkRoot(instance); });
    GC_MarkRoot(Instance_PrototypeIfMade());
    for (const CarriedEntry& e : g_carried) GC_MarkRoot(e.instance);
    GC_MarkRoot(g_internalInstance);
    for (CScriptObject* scope : g_creationScopes) GC_MarkRoot(scope);
    TimeSource_ForEachHeldValue([](const RValue* v, void*) { GC_MarkRootValue(v); }, nullptr);
    Async_ForEachHeldValue([](const RValue* v) { GC_MarkRootValue(v); });
}

namespace {

// Answers the collector's instanceMayFree. The kind is tested first because the cast is valid for
// instances only.
bool ReleasedInstance(CScriptObject* obj) {
    return obj->m_objectKind == OBJECT_KIND_INSTANCE && InstanceRoots_IsReleased(static_cast<CInstance*>(obj));
}

// Frees the layer names but leaves the instances registered; a caller that gives up the instances
// must call InstanceRoots_Remove first.
void ClearCarried() {
    for (CarriedEntry& e : g_carried) MemoryManager_Free(e.layerName);
    g_carried.clear();
}

void SubTickAndRemove() {
    Frame_SubTick();
    Room_RemoveDestroyedInstances();
}

// In a room that is not persistent the carried instances are still in these lists, so this also
// detaches them from the old room's layers, and Room_AddCarriedInstances then places them anew.
void ForgetInstanceLayers(CRoom* room) {
    for (RoomInstanceList* list : {&room->active, &room->inactive})
        for (CInstance* inst = list->head; inst; inst = inst->room_list_next) {
            inst->layer = -1;
            inst->flags &= ~(INSTFLAG_ON_LAYER | INSTFLAG_SPACE2);
        }
}

void ForgetInternalInstance() {
    if (g_internalInstance) InstanceRoots_Remove(g_internalInstance);
    g_internalInstance = nullptr;
}

// Creation events of the instances a new room lists, in creation order.
bool CreationAllowed(const CInstance* inst) {
    // With a room change pending, creation goes on only for what outlives the change: UI layer
    // instances, persistent ones, and all those of a persistent room, which is kept and will not
    // run its creation events a second time.
    return g_CurrentRoom &&
           (inst->IsOnUILayer() || !Room_ChangePending() || inst->IsPersistent() || g_CurrentRoom->persistent);
}

// Gives each listed instance its Pre-Create event, pre-creation code, Create event and creation
// code, in that order. The instance is looked up by id and the size read on every turn, because
// the code run for one instance can destroy others.
void RunCreationEvents(CRoom* room) {
    for (size_t i = 0; i < room->instanceIds.size(); ++i) {
        CInstance* inst = Instance_Find(room->instanceIds[i]);
        if (!inst) continue;
        // Room_AddCarriedInstances set the flag on an instance that arrived from another room. Its
        // creation was done there, so it loses the flag and is skipped.
        if (inst->flags & INSTFLAG_CARRIED_OVER) {
            inst->flags &= ~INSTFLAG_CARRIED_OVER;
            continue;
        }
        if (inst->IsDestroyed()) continue;
        if (CreationAllowed(inst)) PerformEvent(inst, inst, inst->object_index, EV_PRECREATE, 0);
        Instance_RunCreationCode(inst, true);
        // Set between the two halves, and also when a pending room change keeps the Create event
        // from running. CreationAllowed is asked again for each step since the previous one may
        // have requested another room.
        inst->flags |= INSTFLAG_CREATED;
        if (CreationAllowed(inst)) PerformEvent(inst, inst, inst->object_index, EV_CREATE, 0);
        Instance_RunCreationCode(inst, false);
    }
    // The list is used once: emptied, it cannot cause a second creation, and shrink_to_fit asks
    // for its memory back.
    room->instanceIds.clear();
    room->instanceIds.shrink_to_fit();
}

void RunRoomCreationCode(CRoom* room) {
    if (!room->creationCode) return;
    // The creation code belongs to no event of an object type, so it runs with its own event type
    // and -1 for number and object; the earlier globals return at the end of the scope.
    EventGlobalsScope globals(EVENT_TYPE_ROOM_CREATION, -1, -1);
    CScriptObject* scope = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The struct is a root while its code runs; afterwards it lives as long
    // as something the code stored it in does.
    struct Held {
        CScriptObject* scope;
        explicit Held(CScriptObject* s) : scope(s) {
            if (scope) g_creationScopes.push_back(scope);
        }
        ~Held() {
            if (!scope) return;
            // The scope looks for its own entry instead of popping the last one, and accepts that
            // it may be gone, as Runtime_Shutdown empties the vector.
            auto at = std::find(g_creationScopes.begin(), g_creationScopes.end(), scope);
            if (at != g_creationScopes.end()) g_creationScopes.erase(at);
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    } held(scope);
    // The struct is not a CInstance; the cast only fits the parameter type. Code that receives it
    // as self has to ask Event_IsInstanceObject before using instance members.
    auto* self = reinterpret_cast<CInstance*>(scope);
    Runtime_RunCode(room->creationCode, self, self);
}

// Puts a carried or restored instance on its target layer, or on the
// dynamic layer at its depth.
void PlaceCarried(CRoom* room, CInstance* inst, int32_t targetLayer) {
    g_LayerHooks.placeInstance(room, inst, targetLayer);
}

}  // namespace

void Game_InitState() {
    g_Game = GameState();
    g_RoomIndexBuiltin = -1;
}

CInstance* Room_InternalInstance() { return g_internalInstance; }

// ---- Requests --------------------------------------------------------------------------------

void Room_Goto(int32_t index) {
    // Once the game is ending or aborting, a later request must not replace that code and bring
    // the game back into a room.
    if (g_PendingRoom == PENDING_ROOM_ABORT || g_PendingRoom == PENDING_ROOM_END_GAME) {
        Runtime_LogDebug("Unable to change room when exiting the game\n");
        return;
    }
    g_PendingRoom = index;
    g_Game.transitionKind = 0;
    // The range is checked before Room_Exists. A negative index, the special codes included, is an
    // error here, so a restart cannot be requested through this function.
    if (index >= 0 && index < g_RoomResources.Count() && Room_Exists(index)) return;
    // The abort is recorded first: the error may not return (script exception).
    g_PendingRoom = PENDING_ROOM_ABORT;
    Error_Raise("Unexisting room number: %d", index);
}

namespace {

// The room before `current` in the room order: the walk from the second
// entry keeps the entry before the one examined and stops at `current`
// (a room missing from the order ends on the second-to-last entry; an order
// of one entry gives -1).
int32_t PreviousInOrder(int32_t current) {
    const std::vector<int32_t>& order = g_RuntimeGame.roomOrder;
    int32_t candidate = -1;
    // With the order 3, 5, 8 and current 8, the candidate is first 3 (5 does not match), then 5 (8
    // matches), so 5 is returned. The first entry is never compared, which is why callers rule it
    // out beforehand.
    for (size_t i = 1; i < order.size(); ++i) {
        candidate = order[i - 1];
        if (order[i] == current) break;
    }
    return candidate;
}

// The room after `current`: the walk backwards from the second-to-last
// entry keeps the entry after the one examined and stops at `current`.
int32_t NextInOrder(int32_t current) {
    const std::vector<int32_t>& order = g_RuntimeGame.roomOrder;
    int32_t candidate = -1;
    // The decrement in the condition makes the first index used size - 2 and keeps the unsigned
    // counter from wrapping. With 3, 5, 8 and current 3 the candidate is 8, then 5, where 3
    // matches. A room missing from the order ends on the second entry.
    for (size_t i = order.size() < 2 ? 0 : order.size() - 1; i-- > 0;) {
        candidate = order[i + 1];
        if (order[i] == current) break;
    }
    return candidate;
}

// An empty order counts as both first and last, so the callers report that there is no neighbour
// instead of searching.
bool IsFirstInOrder(int32_t index) {
    const std::vector<int32_t>& order = g_RuntimeGame.roomOrder;
    return order.empty() || order.front() == index;
}

bool IsLastInOrder(int32_t index) {
    const std::vector<int32_t>& order = g_RuntimeGame.roomOrder;
    return order.empty() || order.back() == index;
}

}  // namespace

// Only answers the question and leaves g_PendingRoom alone: -1 stands for a missing room or no
// predecessor.
int32_t Room_Previous(int32_t index) {
    if (!Room_Exists(index) || IsFirstInOrder(index)) return -1;
    return PreviousInOrder(index);
}

int32_t Room_Next(int32_t index) {
    if (!Room_Exists(index) || IsLastInOrder(index)) return -1;
    return NextInOrder(index);
}

void Room_GotoPrevious() {
    if (IsFirstInOrder(g_RoomIndexBuiltin)) {
        g_PendingRoom = PENDING_ROOM_ABORT;
        Error_Raise("Moving to previous room before the first room.");
        return;
    }
    // Going through Room_Goto applies its checks too: an ending game refuses the change, and a
    // room in the order that does not exist raises the error.
    Room_Goto(PreviousInOrder(g_RoomIndexBuiltin));
}

void Room_GotoNext() {
    if (IsLastInOrder(g_RoomIndexBuiltin)) {
        g_PendingRoom = PENDING_ROOM_ABORT;
        Error_Raise("Moving to next room after the last room.");
        return;
    }
    Room_Goto(NextInOrder(g_RoomIndexBuiltin));
}

// Runs the end scripts at most once per game state and then records the end; the main loop's next
// look at g_PendingRoom does the rest. A request is ignored while a debugger restart is under way.
void Game_RequestEnd() {
    if (g_Game.debuggerRestart) return;
    g_Game.ending = true;
    if (!g_Game.endScriptsRun) {
        // Set before the scripts run, so a script that itself requests the end does not start them
        // over.
        g_Game.endScriptsRun = true;
        // The scripts run on the global struct; without the hook, self is null.
        CScriptObject* global = g_VMGameDataHooks.globalStruct ? g_VMGameDataHooks.globalStruct() : nullptr;
        auto* self = reinterpret_cast<CInstance*>(global);
        for (int32_t codeIndex : g_RuntimeGame.endScripts) {
            CCodeBlock* block = new CCodeBlock();
            Code_InitBlock(block, codeIndex);
            try {
                Runtime_RunCode(block, self, self);
            } catch (...) {
                // On an exception the block is freed and ending reset before it is passed on. The
                // end is not recorded then, but endScriptsRun stays set, so the next request ends
                // the game without the scripts.
                delete block;
                g_Game.ending = false;
                throw;
            }
            delete block;
        }
    }
    g_Game.ending = false;
    g_PendingRoom = PENDING_ROOM_END_GAME;
}

// ---- Carried instances --------------------------------------------------------------------------

int32_t Room_CarriedCount() { return static_cast<int32_t>(g_carried.size()); }

CInstance* Room_CarriedAt(int32_t index) {
    return (index >= 0 && index < Room_CarriedCount()) ? g_carried[static_cast<size_t>(index)].instance : nullptr;
}

bool Room_IsCarriedId(int32_t id) {
    for (const CarriedEntry& e : g_carried)
        if (e.instance && e.instance->id == id) return true;
    return false;
}

bool Room_IsCarried(const CInstance* instance) {
    for (const CarriedEntry& e : g_carried)
        if (e.instance == instance) return true;
    return false;
}

void Room_CarryInstance(CInstance* instance) {
    // The layer is remembered by name because the next room has layers of its own to look it up
    // in. The text is copied since the old room may be deleted before the entry is used.
    const char* layerName = g_CurrentRoom ? g_LayerHooks.carriedLayerName(g_CurrentRoom, instance) : nullptr;
    g_carried.push_back({instance, layerName ? String_Duplicate(layerName) : nullptr});
}

// Fills g_carried for the next room: UI layer instances from both lists and, if withPersistent is
// set, persistent ones that are active and not destroyed. Physics bodies are destroyed for every
// instance, carried or not; Room_Start and Room_AddCarriedInstances create them again.
void Room_CollectCarried(bool withPersistent) {
    ClearCarried();
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    for (CInstance* inst = room->active.head; inst; inst = inst->room_list_next) {
        if (inst->physics_body) {
            g_PhysicsHooks.destroyBody(inst);
            inst->physics_body = nullptr;
        }
        if (inst->IsOnUILayer() ||
            (withPersistent && inst->IsPersistent() && !(inst->flags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED))))
            Room_CarryInstance(inst);
    }
    for (CInstance* inst = room->inactive.head; inst; inst = inst->room_list_next) {
        if (inst->physics_body) {
            g_PhysicsHooks.destroyBody(inst);
            inst->physics_body = nullptr;
        }
        if (inst->IsOnUILayer()) Room_CarryInstance(inst);
    }
    // A persistent room is kept with its lists, so the carried instances must be taken out of it.
    // This waits until both walks are done, as removing during them would disturb the links.
    if (room->persistent) {
        for (CarriedEntry& e : g_carried) room->RemoveInstance(e.instance, false, false, true);
    }
    SubTickAndRemove();
}

// Moves the carried instances into the current room. If the room already has another instance with
// the same id, that one receives the carried state and the carried object is released; otherwise
// the carried object itself joins the room.
void Room_AddCarriedInstances() {
    CRoom* room = g_CurrentRoom;
    if (!room) {
        ClearCarried();
        return;
    }
    // Taking the list over leaves g_carried empty, so the names freed at the end of each turn are
    // not freed again by ClearCarried.
    std::vector<CarriedEntry> carried;
    carried.swap(g_carried);
    for (CarriedEntry& e : carried) {
        CInstance* inst = e.instance;
        // Without a remembered name the target is -1, which means the dynamic layer at the
        // instance's depth.
        const int32_t target = e.layerName ? g_LayerHooks.layerForCarried(room, e.layerName, static_cast<int32_t>(inst->depth)) : -1;
        CInstance* existing = Instance_Find(inst->id);
        // An instance found under its own id is not a duplicate and takes the other branch.
        if (existing && existing != inst) {
            existing->depth = inst->depth;
            if (existing->flags & INSTFLAG_ON_LAYER) g_LayerHooks.removeInstance(room, existing);
            existing->CopyFrom(inst, !(inst->flags & INSTFLAG_DEACTIVATED));
            // The copied flag word describes the carried instance's lists, not
            // the ones this instance sits in.
            if (existing->room_list == &room->inactive) existing->flags |= INSTFLAG_IN_INACTIVE_LIST;
            else existing->flags &= ~INSTFLAG_IN_INACTIVE_LIST;
            g_PhysicsHooks.createBody(existing, room);
            existing->layer = target;
            existing->flags |= INSTFLAG_CARRIED_OVER;
            // CopyFrom brought over layer flags that describe the old room. They are cleared so
            // that PlaceCarried starts from an instance that is on no layer.
            existing->flags &= ~(INSTFLAG_UI_LAYER | INSTFLAG_SPACE2 | INSTFLAG_ON_LAYER);
            PlaceCarried(room, existing, target);
            existing->flags &= ~INSTFLAG_IN_TREE;
            // The carried copy is not used any further.
            InstanceRoots_Remove(inst);
        } else {
            if (!inst->object) inst->object = Object_Find(inst->object_index);
            const bool deactivated = inst->IsDeactivated();
            // A deactivated instance stays out of its object type's lists, which event passes
            // walk; it goes into the room's inactive list further down.
            if (!deactivated) inst->JoinObjectLists();
            inst->flags |= INSTFLAG_BBOX_DIRTY;
            g_CollisionHooks.markTreeDirty(inst);
            g_PhysicsHooks.createBody(inst, room);
            InstanceRoots_Add(inst);
            if (deactivated) {
                room->inactive.Prepend(inst);
                inst->flags |= INSTFLAG_IN_INACTIVE_LIST;
            } else {
                room->active.Prepend(inst);
                inst->flags &= ~INSTFLAG_IN_INACTIVE_LIST;
            }
            InstanceIdMap_Insert(inst);
            // UI layer instances keep the layer they have. Others leave a layer that is not the
            // target and are placed only if they are then on none, so one already on the target
            // stays put.
            if (!inst->IsOnUILayer()) {
                if ((inst->flags & INSTFLAG_ON_LAYER) && inst->layer != target) g_LayerHooks.removeInstance(room, inst);
                if (!(inst->flags & INSTFLAG_ON_LAYER)) PlaceCarried(room, inst, target);
            }
            inst->flags |= INSTFLAG_CARRIED_OVER;
            inst->flags &= ~INSTFLAG_IN_TREE;
            if (Object_AnyAncestorHasFlags(inst->object,
                                           OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES | OBJTYPEFLAG_PHYSICS))
                Object_AddFlags(inst->object, OBJTYPEFLAG_IN_TREES);
        }
        MemoryManager_Free(e.layerName);
    }
}

// ---- Room end and start ---------------------------------------------------------------------------

void Room_End(bool endingGame) {
    CRoom* room = g_CurrentRoom;
    if (!room) return;

    g_CameraHooks.roomEnd(room);
    ForgetInternalInstance();
    SubTickAndRemove();

    // Instance_PerformEventAll does nothing while a room change is pending, so the request is set
    // aside for the closing events. Putting it back afterwards also overrides any room those
    // events ask for.
    const int32_t savedPending = g_PendingRoom;
    g_PendingRoom = PENDING_ROOM_NONE;
    g_LayerEffectHooks.roomEnd();
    Instance_PerformEventAll(EV_OTHER, OTHER_ROOM_END);
    SubTickAndRemove();
    if (endingGame) {
        Instance_PerformEventAll(EV_OTHER, OTHER_GAME_END);
        for (CInstance* inst = room->active.head; inst;) {
            // The next link is read before the event runs, since the event can change the lists.
            CInstance* next = inst->room_list_next;
            // One destroyed in its Game End event had its Clean Up then.
            if (inst->IsPersistent() && !(inst->flags & INSTFLAG_DESTROY_STARTED))
                Instance_PerformEvent(inst, inst, EV_CLEANUP, 0);
            inst = next;
        }
        SubTickAndRemove();
    }
    g_PendingRoom = savedPending;

    g_ParticleHooks.roomEnd(room);
    g_InputHooks.deleteVirtualKeys();
    // Waiting activations are applied before collecting, because Room_CollectCarried passes over a
    // persistent instance that is deactivated.
    if (!g_ActivationChangeSet.Empty()) {
        Room_ApplyActivation();
        g_ActivationChangeSet.Clear();
    }

    Room_CollectCarried(true);
    g_CollisionHooks.instanceListsChanged(true, true);

    if (!room->persistent) {
        ForgetInstanceLayers(room);
        // Room_Start takes an empty slot as the sign of a new room, so a room held in its slot is
        // released through the slot; any other is deleted directly.
        if (g_RoomStates.At(g_CurrentRoomIndex) == room) g_RoomStates.ReleaseAt(g_CurrentRoomIndex);
        else Room_Delete(room);
        g_CurrentRoom = nullptr;
    } else {
        g_LayerHooks.detach(room);
        // The resting room's instances leave the type lists and the id map, so passes and lookups
        // do not find them while another room runs. Room_Start enters them again.
        for (CInstance* inst = room->active.head; inst; inst = inst->room_list_next) {
            if (inst->flags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_PERSISTENT | INSTFLAG_UI_LAYER))
                continue;
            inst->LeaveObjectLists();
            InstanceIdMap_Remove(inst);
        }
        ForgetInstanceLayers(room);
        g_CollisionHooks.clearTrees();
    }
    g_ActivationChangeSet.Clear();
}

// Makes the room current, brings in the carried instances and runs the opening events: creation of
// new instances, Game Start at the start of a run, the room's creation code, then Room Start. A
// persistent room that was kept skips both creation steps.
void Room_Start(int32_t index, bool gameStart) {
    if (!Room_Exists(index)) {
        // Never run a room that is not there.
        g_PendingRoom = PENDING_ROOM_ABORT;
        Error_Raise("Unexisting room number: %d", index);
        return;
    }
    g_PendingRoom = PENDING_ROOM_NONE;
    // Every room starts with no keys, buttons or typed text from the last one.
    g_InputHooks.clearAll();

    if (g_RoomStates.Count() < index + 1) g_RoomStates.SetLength(index + 1);
    g_RoomIndexBuiltin = index;
    g_CurrentRoomIndex = index;

    CRoom* room = g_RoomStates.At(index);
    const bool newRoom = room == nullptr;
    if (!newRoom) {
        g_CurrentRoom = room;
        // Undoes what Room_End did to a persistent room. The boxes are computed again and the tree
        // flags cleared, as the collision trees do not survive the room's end.
        for (CInstance* inst = room->active.head; inst; inst = inst->room_list_next) {
            inst->JoinObjectLists();
            g_PhysicsHooks.createBody(inst, room);
            InstanceIdMap_Insert(inst);
            inst->flags &= ~INSTFLAG_IN_TREE;
            g_CollisionHooks.computeBoundingBox(inst);
            g_CollisionHooks.markCandidate(inst);
        }
        for (CInstance* inst = room->inactive.head; inst; inst = inst->room_list_next) {
            g_PhysicsHooks.createBody(inst, room);
            inst->flags &= ~INSTFLAG_IN_TREE;
        }
    } else {
        room = Room_Create();
        g_RoomStates.Set(index, room);
        // The room runs on a copy of its resource, so a later visit can start from the resource
        // again.
        room->CopyFrom(g_RoomResources.At(index), true);
        g_CurrentRoom = room;
    }

    g_CollisionHooks.resetTrees(false);
    if (!g_internalInstance) {
        g_internalInstance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
        if (g_internalInstance) InstanceRoots_Add(g_internalInstance);
    }

    g_CameraHooks.roomStart(room);
    g_ParticleHooks.roomStart(room);
    g_WindowHooks.fitToRoom(room);
    g_LayerHooks.adoptPending(room);
    // Done once per run; Run_End resets the flag after destroying the UI layers.
    if (!g_Game.uiLayersLaidOut) {
        g_UIHooks.layoutLayers();
        g_Game.uiLayersLaidOut = true;
    }

    // Comes before the creation events: they rely on the carried-over flag set here, and their
    // code can already find the carried instances.
    Room_AddCarriedInstances();
    g_SequenceHooks.createRoomSequences(room);

    if (newRoom) RunCreationEvents(room);
    SubTickAndRemove();
    ClearCarried();

    if (gameStart) {
        Instance_PerformEventAll(EV_OTHER, OTHER_GAME_START);
        SubTickAndRemove();
    }
    // Skipped if the events above left a different room current, as the code belongs to this one.
    if (newRoom && g_CurrentRoom == room) RunRoomCreationCode(room);
    Instance_PerformEventAll(EV_OTHER, OTHER_ROOM_START);
    g_LayerEffectHooks.roomStart();
    SubTickAndRemove();
}

void Room_Switch() {
    // Read first because Room_Start clears g_PendingRoom. Only a request made while the new room
    // starts is left there afterwards.
    const int32_t target = g_PendingRoom;
    if (!g_RuntimeGame.debuggerDisabled) {
        char text[512];
        std::snprintf(text, sizeof text, "Room switch from %s to %s", Room_GetName(g_CurrentRoomIndex),
                      Room_GetName(target));
        g_DebuggerHooks.message(DEBUGGER_MESSAGE_KIND, text);
    }
    Room_End(false);
    Room_Start(target, false);
}

// Carries out the pending request and returns true when the game is over; running is false in each
// of those cases.
bool Game_ProcessRoomChange() {
    switch (g_PendingRoom) {
        case PENDING_ROOM_NONE: return false;
        case PENDING_ROOM_END_GAME:
        case PENDING_ROOM_ABORT: g_Game.running = false; return true;
        case PENDING_ROOM_RESTART:
            // A restart is a full end followed by a start in the same process. Breakpoints are set
            // again in between, before the new run executes code.
            Run_End();
            g_InputHooks.gamepadsRediscovered();
            if (g_Game.debuggerRestart) {
                g_Game.debuggerRestart = false;
                g_DebuggerHooks.rearmBreakpoints();
            }
            if (Run_Start(true) == RunStartResult::NoRoom && !g_CurrentRoom) {
                g_Game.running = false;
                return true;
            }
            return false;
        default:
            if (g_PendingRoom < 0) {
                // An unknown code ends the game rather than starting no room.
                g_Game.running = false;
                return true;
            }
            Room_Switch();
            if (!g_CurrentRoom) {
                g_Game.running = false;
                return true;
            }
            return false;
    }
}

// ---- Game start and end -----------------------------------------------------------------------------

RunStartResult Run_Start(bool restart) {
    Runtime_SyncGameHeader();
    g_LayerEffectHooks.init();
    Runtime_LogOutput("Done g_EffectsManager.Init()\n");
    g_GraphicsHooks.renderStateReestablish();
    Runtime_LogOutput("Done RenderStateManager\n");
    Object_BuildEventLists();
    Runtime_LogOutput("Done ObjectLists\n");
    if (!g_ExtensionHooks.init()) return RunStartResult::NoRoom;
    Runtime_LogOutput("Done Extension_Initialize\n");
    if (restart) g_UIHooks.reloadLayers();

    g_RoomStates.SetLength(g_RoomResources.Count());
    g_RoomInstantiated = false;

    if (!g_carried.empty()) {
        Runtime_LogOutput("Doing Persistent Instances\n");
        // At a restart the entries that are not persistent, those of the UI layers, stay in the
        // list; persistent ones are released so that the run begins without them. At a first start
        // everything is released. Kept entries take their layer name along, and the others have it
        // freed here.
        std::vector<CarriedEntry> kept;
        for (CarriedEntry& e : g_carried) {
            if (restart && e.instance && !e.instance->IsPersistent()) {
                kept.push_back(e);
                continue;
            }
            InstanceRoots_Remove(e.instance);
            MemoryManager_Free(e.layerName);
        }
        g_carried.swap(kept);
        Runtime_LogOutput("Done Persistent Instances\n");
        if (!restart) ClearCarried();
    }

    if (g_Game.debuggerWaits) return RunStartResult::NoRoom;

    // A room requested before this point is respected; otherwise the run begins with the first
    // entry of the room order.
    if (g_PendingRoom == PENDING_ROOM_NONE || g_PendingRoom == PENDING_ROOM_RESTART) {
        g_PendingRoom = g_RuntimeGame.roomOrder.empty() ? PENDING_ROOM_ABORT : g_RuntimeGame.roomOrder.front();
    }
    if (g_PendingRoom == PENDING_ROOM_END_GAME || g_PendingRoom == PENDING_ROOM_ABORT || g_PendingRoom < 0) {
        Runtime_LogDebug("Game ended before loading first room\n");
        g_Game.running = false;
        return RunStartResult::NoRoom;
    }

    Runtime_LogOutput("About to startroom\n");
    Room_Start(g_PendingRoom, true);
    // Room_Start clears the request, so an index here comes from the first room's opening events.
    // One such switch is made at once; a further one waits for Game_ProcessRoomChange.
    if (g_PendingRoom >= 0 && g_CurrentRoom) Room_Switch();
    MemoryManager_DumpUsage(VMOutput_Main);
    return g_CurrentRoom ? RunStartResult::RoomStarted : RunStartResult::NoRoom;
}

// Ends the run from the UI layers down to a collector step. A script exception from the closing
// events stops the sequence there and goes to Event_UnhandledException.
void Run_End() {
    try {
        g_UIHooks.destroyLayers();
        g_Game.uiLayersLaidOut = false;
        Room_End(true);
        // Room_End leaves g_CurrentRoom set for a persistent room, so it is cleared before the
        // slots that hold the rooms are dropped.
        g_CurrentRoom = nullptr;
        g_RoomStates.SetLength(0);
        g_CurrentRoom = nullptr;
        // What the run's caught errors left goes with the collection below.
        Exception_ReleasePrototypes();
        // If the extensions report failure, the cleanup in this block, including the collector
        // step, is left out.
        if (g_ExtensionHooks.final()) {
            // The cursor the game's option gives, as at its start.
            Cursor_Set(g_WindowState.showCursor ? 0 : -1);
            // Sounds stopped, the draw and text state of a new run, the
            // layer effects released: also at a restart.
            Runtime_RunEndLevel();
            g_GraphicsHooks.gameEndCleanup();
            g_CollisionHooks.clearTrees();
            TimeSource_GameEnd();
            GC_Step(4);
        }
    } catch (...) {
        Event_UnhandledException();
    }
}

// ---- Set-up and shutdown -------------------------------------------------------------------------------

namespace {

CInstance* FindInstanceService(int32_t id) { return Instance_Find(id); }
int32_t HighestIdService() { return g_LastInstanceId; }
// Returns -1 for null and for script objects that are no instance, so the vm can pass whatever
// self it has. The kind check must stay ahead of the cast.
int32_t InstanceIdService(const CScriptObject* obj) {
    if (!obj || obj->m_objectKind != OBJECT_KIND_INSTANCE) return -1;
    return static_cast<const CInstance*>(obj)->id;
}
int32_t InstanceObjectIndexService(const CScriptObject* obj) {
    if (!obj || obj->m_objectKind != OBJECT_KIND_INSTANCE) return -1;
    return static_cast<const CInstance*>(obj)->object_index;
}
const char* RoomNameService(int32_t index) { return Room_Exists(index) ? Room_GetName(index) : nullptr; }
bool InstanceActiveService(const CInstance* instance) {
    return instance && !instance->IsDestroyed() && !instance->IsDeactivated();
}

}  // namespace

// Hands the vm and the collector the functions they call back into the runtime with, and resets
// the counters and the game state. Instance lookups from the vm and the collector's question
// whether an instance may be freed go through these hooks.
void Runtime_Init() {
    g_VMInstanceHooks.instanceFind = FindInstanceService;
    g_VMExceptionHooks.setExitCode = [](int32_t code) { g_Game.exitCode = code; };
    g_VMInstanceHooks.eventCurrentName = Event_CurrentName;
    g_VMInstanceHooks.highestInstanceId = HighestIdService;
    g_VMInstanceHooks.instanceId = InstanceIdService;
    g_VMInstanceHooks.instanceObjectIndex = InstanceObjectIndexService;
    g_VMInstanceHooks.roomName = RoomNameService;
    g_VMInstanceHooks.forEachTargetInstance = Instance_ForEachTarget;
    g_VMInstanceHooks.instanceIsActive = InstanceActiveService;
    g_PendingRoom = PENDING_ROOM_NONE;
    g_EventPassCounter = 0;
    g_DestroyedInstanceCount = 0;
    GameValues_Reset();
    Game_InitState();
    g_GCHooks.instanceMayFree = ReleasedInstance;
    g_GCHooks.frameSpare = MainLoop_CollectorSpare;
    GC_SetFreeWorkerHooks({.gameSpeed = GameSpeed_Get});
}

// Lets go of rooms, carried instances and change lists, then resets the indexes. Instances are
// taken off the roots first, so that InstanceRoots_FreeReleased finds them released.
void Runtime_Shutdown() {
    ForgetInternalInstance();
    Room_FreeAll();
    // Must come before ClearCarried, which forgets the entries without releasing their instances.
    for (CarriedEntry& e : g_carried) InstanceRoots_Remove(e.instance);
    ClearCarried();
    g_ActivationChangeSet.Clear();
    g_ObjectChangeList.Clear();
    g_DepthDirtyList.Clear();
    InstanceIdMap_Clear();
    InstanceRoots_FreeReleased();
    g_creationScopes.clear();
    g_DestroyedInstanceCount = 0;
    g_PendingRoom = PENDING_ROOM_NONE;
    g_CurrentRoomIndex = -1;
    g_RoomIndexBuiltin = -1;
    g_RoomInstantiated = false;
    g_Game.running = false;
}

// Does nothing without code or when CreationAllowed refuses because of a pending room change.
// Pre-creation code runs under the Pre-Create event globals set here; creation code runs under
// those of the caller.
void Instance_RunCreationCode(CInstance* instance, bool preCreation) {
    CCodeBlock* code = instance ? (preCreation ? instance->pre_creation_code : instance->creation_code) : nullptr;
    if (!code || !CreationAllowed(instance)) return;
    if (!preCreation) {
        CEvent_Execute(code, instance, instance);
        return;
    }
    EventGlobalsScope globals(EV_PRECREATE, 0, instance->object_index);
    CEvent_Execute(code, instance, instance);
}
