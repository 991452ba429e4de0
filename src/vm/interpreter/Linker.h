// Code linking: every instruction of a body resolved once into the linked
// instruction array and the position map, after checking that the bytes form
// a well-made program. Linked arrays are cached per bytecode pointer and
// shared by every body over the same bytes (the same address, length and
// content); the last of those bodies to go frees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/interpreter/CodeBlock.h"

// Links a body for a run starting at entryOffset. Already linked bodies cost
// one test. A body whose bytes fail a check is refused: the error names the
// code block and the offset, and the body is never run. Returns false when
// refused.
bool VM_LinkCode(CBytecodeBody* body, const char* blockName = nullptr, int32_t entryOffset = 0);

// True when the body is linked and was checked for that entry (no work left).
inline bool VM_IsLinkedFor(const CBytecodeBody* body, int32_t entryOffset) {
    return body->linkState == 1 && body->checkedEntry == entryOffset;
}

// Checks a body without linking it; "" when it is well made, else the reason
// after the instruction's offset in the disassembler's form
// ("offset 0x0000004c: ...").
std::string VM_CheckCode(const uint8_t* bytecode, int32_t length, int32_t entryOffset);

// The sizes of the tables that code refers into, which the checks hold the
// code's indices against.
struct VMCodeLimits {
    int32_t strings = 0;
    int32_t debugStrings = 0;
    int32_t builtinVariables = 0;
    int32_t userVariables = 0;
    int32_t builtinFunctions = 0;
    int32_t scripts = 0;
    int32_t tryHook = -1;  // builtin index of the try hook; -1: none
    bool (*extensionExists)(int32_t index) = nullptr;
};

// The limits of the tables the interpreter runs with now.
VMCodeLimits VM_CurrentCodeLimits();

// Where a body fails the checks: the byte position of the instruction and
// the reason without it.
struct VMCodeFault {
    int32_t position = 0;
    std::string reason;
};

// Checks a body against the given limits (a game still being built has no
// loaded tables); true when it is well made, else the fault.
bool VM_CheckCodeWith(const uint8_t* bytecode, int32_t length, int32_t entryOffset, const VMCodeLimits& limits,
                      VMCodeFault* fault);

// Slot kinds of the value stack as the checks see them.
enum VMSlotKind : uint8_t {
    VM_SLOT_4 = 1,       // int32, bool, float, immediate
    VM_SLOT_8 = 2,       // double, int64
    VM_SLOT_STRING = 3,  // counted string pointer (owned)
    VM_SLOT_VALUE = 4,   // whole value
    VM_SLOT_ENV = 5,     // with-block record (no fixed width)
};

// The value stack of a body where the instruction at `pos` starts, for a
// run that entered at entryOffset: the slot kinds from the bottom up, and
// how many of the top slots the instruction pops. `pos` = length gives the
// stack where the code ends (popped 0). False when the bytes fail the checks,
// no path from the entry reaches `pos`, or the paths that end do not agree.
bool VM_StackShapeAt(const uint8_t* bytecode, int32_t length, int32_t entryOffset, int32_t pos,
                     std::vector<uint8_t>& bottomFirst, int32_t& popped);

// Link cache (bytecode pointer -> linked form of the bytes found there).
void VM_LinkCache_Init();
int32_t VM_LinkCacheFind(const uint64_t* key);
// Unlinks a body (called by its destructor); frees the linked arrays when no
// other body uses them.
void VM_LinkCache_Forget(CBytecodeBody* body);
// Empties the cache (tests). Bodies linked already keep their arrays.
void VM_LinkCache_Clear();
