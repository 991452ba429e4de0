// The resource builtin group: object and room builtins and the registrar of
// the whole group (its record is assets/ResourceModule.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "core/Module.h"
#include "core/RValue.h"

class CInstance;
class CRoom;

// Registers the resource group in its fixed order (the group's builtin
// indices follow from it).
void Function_RegisterResource();

// Expands tile words stored in the game file's run-length form: a control
// byte with bit 7 set is followed by one word repeated (control & 0x7F) + 1
// times; with bit 7 clear by (control & 0x7F) words taken as they are.
// Stops at `count` words or at the end of the input (missing words are 0).
std::vector<uint32_t> RoomInfo_DecodeTileRuns(const uint8_t* data, uint64_t length, uint64_t count);

// ---- builtins -------------------------------------------------------------------------------
#define VORREL_RESOURCE_BUILTIN(name) \
    void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
VORREL_RESOURCE_BUILTIN(F_ObjectExists)
VORREL_RESOURCE_BUILTIN(F_ObjectGetName)
VORREL_RESOURCE_BUILTIN(F_ObjectGetSprite)
VORREL_RESOURCE_BUILTIN(F_ObjectGetSolid)
VORREL_RESOURCE_BUILTIN(F_ObjectGetVisible)
VORREL_RESOURCE_BUILTIN(F_ObjectGetPersistent)
VORREL_RESOURCE_BUILTIN(F_ObjectGetMask)
VORREL_RESOURCE_BUILTIN(F_ObjectGetParent)
VORREL_RESOURCE_BUILTIN(F_ObjectGetPhysics)
VORREL_RESOURCE_BUILTIN(F_ObjectIsAncestor)
VORREL_RESOURCE_BUILTIN(F_ObjectSetSprite)
VORREL_RESOURCE_BUILTIN(F_ObjectSetSolid)
VORREL_RESOURCE_BUILTIN(F_ObjectSetVisible)
VORREL_RESOURCE_BUILTIN(F_ObjectSetPersistent)
VORREL_RESOURCE_BUILTIN(F_ObjectSetMask)
VORREL_RESOURCE_BUILTIN(F_RoomExists)
VORREL_RESOURCE_BUILTIN(F_RoomGetName)
VORREL_RESOURCE_BUILTIN(F_RoomGetInfo)
VORREL_RESOURCE_BUILTIN(F_RoomSetWidth)
VORREL_RESOURCE_BUILTIN(F_RoomSetHeight)
VORREL_RESOURCE_BUILTIN(F_RoomSetPersistent)
VORREL_RESOURCE_BUILTIN(F_RoomSetViewport)
VORREL_RESOURCE_BUILTIN(F_RoomGetViewport)
VORREL_RESOURCE_BUILTIN(F_RoomSetViewEnabled)
VORREL_RESOURCE_BUILTIN(F_RoomAdd)
VORREL_RESOURCE_BUILTIN(F_RoomDuplicate)
VORREL_RESOURCE_BUILTIN(F_RoomAssign)
VORREL_RESOURCE_BUILTIN(F_RoomInstanceAdd)
VORREL_RESOURCE_BUILTIN(F_RoomInstanceClear)
VORREL_RESOURCE_BUILTIN(F_RoomGetCamera)
VORREL_RESOURCE_BUILTIN(F_RoomSetCamera)
#undef VORREL_RESOURCE_BUILTIN
