// The physics subsystem's place in the engine: the runtime's physics hooks
// and the "Physics.." builtins.
#include "physics/PhysicsModule.h"

#include "physics/Physics.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"

namespace {

// Detaches the room's world and deletes it. The room's pointer ends up null on every path, so a
// second call for the same room finds nothing and returns.
void FreeWorld(CRoom* room) {
    auto* w = static_cast<CPhysicsWorld*>(room->physicsWorldObject);
    room->physicsWorldObject = nullptr;
    if (!w) return;
    // The world's teardown looks at the current room's world pointer.
    room->physicsWorldObject = w;
    w->Destroy();
    room->physicsWorldObject = nullptr;
    delete w;
}

void* CreateWorld(CRoom* room, int32_t gameSpeed) {
    auto* w = new CPhysicsWorld(room->pixelsToMetres, gameSpeed);
    // Gravity is passed on in the room's own numbers; pixelsToMetres is not applied to it here.
    w->SetGravity(static_cast<float>(room->gravityX), static_cast<float>(room->gravityY));
    return w;
}

void* CopyWorld(const void* source) {
    // A null source gives a null copy rather than an empty world.
    return source ? new CPhysicsWorld(*static_cast<const CPhysicsWorld*>(source), 0) : nullptr;
}

// The result tells the caller whether there was a world to step; false means nothing was updated.
bool UpdateWorld(int32_t speed, bool anyPath) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) return false;
    w->Update(speed, anyPath);
    return true;
}

void EndRun() {
    PhysicsFixture_FreeAll();
    PhysicsJoint_FreeAll();
}

}  // namespace

void Physics_InstallHooks() {
    g_PhysicsHooks.createBody = Physics_CreateInstanceBody;
    g_PhysicsHooks.destroyBody = Physics_DestroyBody;
    g_PhysicsHooks.freeWorld = FreeWorld;
    g_PhysicsHooks.createWorld = CreateWorld;
    g_PhysicsHooks.copyWorld = CopyWorld;
    g_PhysicsHooks.updateWorld = UpdateWorld;
    g_PhysicsHooks.getVariable = Physics_GetVariable;
    g_PhysicsHooks.setVariable = Physics_SetVariable;
}

// A const at namespace scope has internal linkage unless it is marked extern, so the word lets
// other files link to this table.
extern const Module g_PhysicsModule = {
    .name = "physics",
    .installHooks = Physics_InstallHooks,
    .registerBuiltins = Physics_RegisterBuiltins,
    .unload = EndRun,
};
