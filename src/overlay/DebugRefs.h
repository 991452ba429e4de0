// Debug references: places that hold a script value (a variable of an
// instance, struct or the global scope, an element of an array or a member
// of a struct held somewhere, nested), read afresh on every evaluation.
// Scripts hold them as "dbgref" reference values whose index is the slot
// of the program-wide table; records live until the program ends.
#pragma once

#include <cstdint>
#include <string>

#include "core/RValue.h"

class CScriptObject;
class CWeakRef;
class CInstance;

struct DbgRef {
    DbgRef* parent = nullptr;
    DbgRef* indexRef = nullptr;
    CWeakRef* target = nullptr;  // roots only: the owner, not kept alive
    int32_t varId = -1;
    int32_t index = INT32_MIN;
    std::string name;

    // Reads the place into *out (which the caller frees); false when it
    // cannot be reached.
    bool Evaluate(RValue* out) const;
    // Writes the place; false when it cannot.
    bool Assign(const RValue* value) const;
};

int32_t DbgRef_Register(DbgRef* ref);
int32_t DbgRef_CreateRoot(const char* name, CScriptObject* owner, int32_t varId, int32_t index);
int32_t DbgRef_CreateRootByRef(const char* name, CScriptObject* owner, int32_t varId, int32_t indexSlot);
int32_t DbgRef_CreateElement(int32_t baseSlot, int32_t index);
int32_t DbgRef_CreateMember(int32_t baseSlot, int32_t varId, int32_t index);
int32_t DbgRef_CreateIndexed(int32_t baseSlot, int32_t indexSlot);

// The record in a slot; null for a slot that holds none.
DbgRef* DbgRef_At(int32_t slot);
int32_t DbgRef_Count();
int32_t DbgRef_Capacity();

void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
