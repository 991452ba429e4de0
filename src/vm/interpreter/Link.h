// Code linking: every instruction of a body resolved once into the linked
// instruction array and the position map, after checking that the bytes form
// a well-made program. Linked arrays are cached per bytecode pointer.
#pragma once

#include <cstdint>
#include <string>

struct CBytecodeBody;

// Links a body for a run starting at entryOffset. Already linked bodies cost
// one test. A body whose bytes fail a check is refused: the error names the
// code block and the offset, and the body is never run. Returns false when
// refused.
bool VM_LinkCode(CBytecodeBody* body, const char* blockName = nullptr, int32_t entryOffset = 0);

// Checks a body without linking it; "" when it is well made, else the reason
// (with the offset).
std::string VM_CheckCode(const uint8_t* bytecode, int32_t length, int32_t entryOffset);

// Link cache (bytecode pointer -> first body linked for those bytes).
void VM_LinkCache_Init();
int32_t VM_LinkCacheFind(const uint64_t* key);
// Forgets a body (called by its destructor).
void VM_LinkCache_Forget(CBytecodeBody* body);
// Empties the cache (tests).
void VM_LinkCache_Clear();
