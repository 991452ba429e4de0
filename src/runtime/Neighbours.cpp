#include "runtime/Neighbours.h"

#include "runtime/Instance.h"

namespace {

void NoRoomFile(CRoom*, const uint8_t*, uint32_t) {}
void NoCopy(CRoom*, const CRoom*) {}
void NoRoom(CRoom*) {}
bool NoLayer(CRoom*, int32_t) { return false; }
void NoPlace(CRoom*, CInstance*, int32_t) {}
void ForgetLayer(CRoom*, CInstance* instance) {
    instance->layer = -1;
    instance->flags &= ~(INSTFLAG_ON_LAYER | INSTFLAG_UI_LAYER | INSTFLAG_SPACE2);
}
void NoRoomInstance(CRoom*, CInstance*) {}
int32_t NoElementLayer(CRoom*, int32_t) { return -1; }
int32_t NoCarriedLayer(CRoom*, const char*, int32_t) { return -1; }
const char* NoLayerName(CRoom*, CInstance*) { return nullptr; }
void NoDepth(CRoom*, void*) {}
void Nothing() {}
void NoInstance(CInstance*) {}
void NoTrees(bool) {}
void NoListsChanged(bool, bool) {}
void NoBody(CInstance*, CRoom*) {}
void StoreSprite(CInstance* instance, int32_t sprite) { instance->sprite_index = sprite; }
bool Succeed() { return true; }

constexpr RuntimeNeighbourHooks kDefaults = {
    // layers
    NoRoomFile, NoRoomFile, NoCopy, NoRoom, NoLayer, NoPlace, ForgetLayer, NoRoomInstance, NoElementLayer,
    NoCarriedLayer, NoLayerName, NoRoom, NoRoom, NoDepth, Nothing, Nothing, Nothing,
    // trees
    NoInstance, NoInstance, NoInstance, NoInstance, NoTrees, Nothing, NoListsChanged,
    // physics
    NoBody, NoInstance, NoRoom,
    // sprites
    StoreSprite,
    // room start and end
    NoRoom, NoRoom, NoRoom, NoRoom, NoRoom, NoRoom, Nothing, Nothing, Nothing, Nothing,
    // game start and end
    Succeed, Succeed, Nothing,
};

}  // namespace

RuntimeNeighbourHooks g_Neighbours = kDefaults;

void Neighbours_Reset() { g_Neighbours = kDefaults; }
